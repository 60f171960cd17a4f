// Events, waits, sleeping and the tick count.
#include <chrono>
#include <thread>

#include "handles.h"

using namespace sim;

SIM_API HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                            LPCSTR name) {
    (void)security;
    (void)name;  // every event is a new, unnamed one
    // Comparing with FALSE makes any nonzero BOOL count as true. An event without manualReset is
    // cleared by the wait it satisfies.
    return newHandle(std::make_shared<Waitable>(Kind::Event, manualReset != FALSE, initialState != FALSE));
}

namespace {

// Besides unknown handles, this refuses waitable objects of another kind, so SetEvent and
// ResetEvent cannot change their state.
std::shared_ptr<Waitable> event(HANDLE handle) {
    auto found = lookup<Waitable>(handle);
    if (found && found->kind == Kind::Event) return found;
    setLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

}  // namespace

SIM_API BOOL SetEvent(HANDLE handle) {
    auto found = event(handle);
    if (!found) return FALSE;
    found->signal();
    return TRUE;
}

SIM_API BOOL ResetEvent(HANDLE handle) {
    auto found = event(handle);
    if (!found) return FALSE;
    found->unsignal();
    return TRUE;
}

SIM_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    // Any waitable object will do here, not just events. The shared pointer keeps it alive if
    // another thread closes the handle during the wait.
    auto found = lookup<Waitable>(handle);
    if (!found) {
        setLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return found->wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

SIM_API void Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

SIM_API DWORD GetTickCount(void) {
    // Milliseconds since an arbitrary start, wrapping at 2^32 as Windows' count does.
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits. Unsigned subtraction still gives the elapsed time across a
    // wrap: 0x10 - 0xFFFFFFF0 is 0x20.
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}
