// The counters behind machine::platformCalls: one per counted function, and the time spent in
// them while timing is switched on.
#include "platform_calls.h"

#include <atomic>

#include "machine.h"

namespace sim {
namespace {

constexpr int kCalls = static_cast<int>(PlatformCall::Count);

const char* const kCallNames[kCalls] = {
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

struct Counters {
    std::atomic<long> calls[kCalls] = {};
    std::atomic<bool> timing{false};
    std::atomic<long long> nanoseconds{0};
};

Counters& counters() {
    static Counters* c = new Counters;  // never destroyed: calls may come from static destructors
    return *c;
}

thread_local int t_depth = 0;

}  // namespace

CountedCall::CountedCall(PlatformCall call) : outermost_(t_depth++ == 0) {
    if (!outermost_) return;
    Counters& c = counters();
    c.calls[static_cast<int>(call)].fetch_add(1, std::memory_order_relaxed);
    if (c.timing.load(std::memory_order_relaxed)) {
        timed_ = true;
        start_ = std::chrono::steady_clock::now();
    }
}

CountedCall::~CountedCall() {
    --t_depth;
    if (!timed_) return;
    const auto spent = std::chrono::steady_clock::now() - start_;
    counters().nanoseconds.fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count(), std::memory_order_relaxed);
}

void resetPlatformCallCounts() {
    Counters& c = counters();
    for (auto& count : c.calls) count.store(0, std::memory_order_relaxed);
    c.nanoseconds.store(0, std::memory_order_relaxed);
}

void resetPlatformCallTiming() {
    counters().timing.store(false, std::memory_order_relaxed);
    resetPlatformCallCounts();
}

}  // namespace sim

namespace machine {

std::map<std::string, long> platformCalls() {
    std::map<std::string, long> calls;
    sim::Counters& c = sim::counters();
    for (int i = 0; i < sim::kCalls; ++i) {
        const long n = c.calls[i].load(std::memory_order_relaxed);
        if (n != 0) calls[sim::kCallNames[i]] = n;
    }
    return calls;
}

long platformCallTotal() {
    long total = 0;
    for (auto& count : sim::counters().calls) total += count.load(std::memory_order_relaxed);
    return total;
}

void resetPlatformCalls() { sim::resetPlatformCallCounts(); }

void setPlatformCallTiming(bool on) { sim::counters().timing.store(on, std::memory_order_relaxed); }

double platformCallSeconds() {
    return static_cast<double>(sim::counters().nanoseconds.load(std::memory_order_relaxed)) / 1e9;
}

}  // namespace machine
