// The counters behind machine::platformCalls: one per counted function, and the time spent in
// them while timing is switched on.
#include "platform_calls.h"

#include "machine.h"

namespace sim {

std::atomic<long> g_platformCallCounts[kPlatformCalls] = {};
std::atomic<bool> g_platformCallTiming{false};
std::atomic<long long> g_platformCallNanoseconds{0};

namespace {

// Indexed by the numeric value of PlatformCall, so the order here must match the enum. The array
// takes its size from Count, so an enumerator added without its name compiles and leaves a null
// entry at the end.
const char* const kCallNames[kPlatformCalls] = {
    "HidD_GetHidGuid",
    "SetupDiGetClassDevsA",
    "SetupDiEnumDeviceInterfaces",
    "SetupDiGetDeviceInterfaceDetailA",
    "SetupDiEnumDeviceInfo",
    "SetupDiDestroyDeviceInfoList",
    "CreateFileA",
    "CloseHandle",
    "HidD_GetAttributes",
    "HidD_GetPreparsedData",
    "HidD_FreePreparsedData",
    "HidP_GetCaps",
    "HidD_SetFeature",
    "HidD_GetFeature",
};

}  // namespace

void resetPlatformCallCounts() {
    for (auto& count : g_platformCallCounts) count.store(0, std::memory_order_relaxed);
    g_platformCallNanoseconds.store(0, std::memory_order_relaxed);
}

// Timing goes off before the totals are cleared. A CountedCall that is already timed keeps its own
// flag and still adds its time when it ends.
void resetPlatformCallTiming() {
    g_platformCallTiming.store(false, std::memory_order_relaxed);
    resetPlatformCallCounts();
}

}  // namespace sim

namespace machine {

std::map<std::string, long> platformCalls() {
    std::map<std::string, long> calls;
    for (int i = 0; i < sim::kPlatformCalls; ++i) {
        const long n = sim::g_platformCallCounts[i].load(std::memory_order_relaxed);
        // A function not called since the last reset has no entry, rather than an entry of zero.
        if (n != 0) calls[sim::kCallNames[i]] = n;
    }
    return calls;
}

long platformCallTotal() {
    long total = 0;
    // The counters are read one by one, so calls made meanwhile on other threads may be partly
    // included.
    for (auto& count : sim::g_platformCallCounts) total += count.load(std::memory_order_relaxed);
    return total;
}

void resetPlatformCalls() { sim::resetPlatformCallCounts(); }

void setPlatformCallTiming(bool on) { sim::g_platformCallTiming.store(on, std::memory_order_relaxed); }

double platformCallSeconds() {
    return static_cast<double>(sim::g_platformCallNanoseconds.load(std::memory_order_relaxed)) / 1e9;
}

}  // namespace machine
