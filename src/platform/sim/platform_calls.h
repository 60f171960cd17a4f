// Counting the platform calls made on the simulated machine, so that tests and benchmarks can
// see how many calls a walk over the interfaces costs and how much of its time is the machine's.
#ifndef DOV_PLATFORM_SIM_PLATFORM_CALLS_H
#define DOV_PLATFORM_SIM_PLATFORM_CALLS_H

#include <atomic>
#include <chrono>

#include "handles.h"

namespace sim {

// The counted functions: the ones that discovery and the control channel call.
enum class PlatformCall {
    HidD_GetHidGuid,
    SetupDiGetClassDevsA,
    SetupDiEnumDeviceInterfaces,
    SetupDiGetDeviceInterfaceDetailA,
    SetupDiEnumDeviceInfo,
    SetupDiDestroyDeviceInfoList,
    CreateFileA,
    CloseHandle,
    HidD_GetAttributes,
    HidD_GetPreparsedData,
    HidD_FreePreparsedData,
    HidP_GetCaps,
    HidD_SetFeature,
    HidD_GetFeature,
    Count
};

constexpr int kPlatformCalls = static_cast<int>(PlatformCall::Count);

// Calls of each counted function, whether their time is taken, and the time taken so far.
SIM_INTERNAL extern std::atomic<long> g_platformCallCounts[kPlatformCalls];
SIM_INTERNAL extern std::atomic<bool> g_platformCallTiming;
SIM_INTERNAL extern std::atomic<long long> g_platformCallNanoseconds;

// Placed first in a counted function: counts the call and, while timing is on, adds the time
// until the function returns. The counted functions never call one another, so every count is a
// call that the caller made.
class CountedCall {
public:
    explicit CountedCall(PlatformCall call) {
        g_platformCallCounts[static_cast<int>(call)].fetch_add(1, std::memory_order_relaxed);
        if (g_platformCallTiming.load(std::memory_order_relaxed)) {
            timed_ = true;
            start_ = std::chrono::steady_clock::now();
        }
    }
    ~CountedCall() {
        if (!timed_) return;
        const auto spent = std::chrono::steady_clock::now() - start_;
        g_platformCallNanoseconds.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count(),
                                            std::memory_order_relaxed);
    }
    CountedCall(const CountedCall&) = delete;
    CountedCall& operator=(const CountedCall&) = delete;

private:
    bool timed_ = false;
    std::chrono::steady_clock::time_point start_;
};

// Counts and time back to zero; the second also switches timing off (machine::reset).
SIM_INTERNAL void resetPlatformCallCounts();
SIM_INTERNAL void resetPlatformCallTiming();

}  // namespace sim

#endif
