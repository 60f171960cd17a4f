// Counting the platform calls made on the simulated machine, so that tests and benchmarks can
// see how many calls a walk over the interfaces costs and how much of its time is the machine's.
#ifndef DOV_PLATFORM_SIM_PLATFORM_CALLS_H
#define DOV_PLATFORM_SIM_PLATFORM_CALLS_H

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

// Placed first in a counted function: counts the call and, while timing is on, adds the time
// until the function returns. A call made from inside another counted call is not the caller's
// own and is neither counted nor timed.
class CountedCall {
public:
    SIM_INTERNAL explicit CountedCall(PlatformCall call);
    SIM_INTERNAL ~CountedCall();
    CountedCall(const CountedCall&) = delete;
    CountedCall& operator=(const CountedCall&) = delete;

private:
    bool outermost_;
    bool timed_ = false;
    std::chrono::steady_clock::time_point start_;
};

// Counts and time back to zero; the second also switches timing off (machine::reset).
SIM_INTERNAL void resetPlatformCallCounts();
SIM_INTERNAL void resetPlatformCallTiming();

}  // namespace sim

#endif
