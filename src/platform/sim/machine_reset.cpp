// Restoring the simulated machine to an empty one, and counting its open handles.
#include "machine_state.h"
#include "platform_calls.h"

namespace machine {

void reset() {
    sim::detachAllDevices();
    sim::detachAllMonitors();
    sim::runResetHooks();
    sim::resetPlatformCallTiming();
}

int openHandleCount() { return sim::openHandleCount(); }

}  // namespace machine
