// The simulated machine's handle table and per-thread last error.
//
// Every HANDLE the machine gives out (files on HID interfaces, events, threads, device
// information sets, registry keys) is an entry of one process-wide table. Values increase and
// are never reused, and are never 0 or INVALID_HANDLE_VALUE, so a stale handle fails cleanly
// instead of reaching someone else's object.
#ifndef DOV_PLATFORM_SIM_HANDLES_H
#define DOV_PLATFORM_SIM_HANDLES_H

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "win32.h"

#define SIM_INTERNAL __attribute__((visibility("default")))

namespace sim {

enum class Kind { File, Event, Thread, DeviceInfoSet, RegistryKey, Other };

// An object behind a handle. close() runs once, when its handle is closed (CloseHandle,
// RegCloseKey, SetupDiDestroyDeviceInfoList), outside the table's lock.
class SimObject {
public:
    explicit SimObject(Kind k) : kind(k) {}
    virtual ~SimObject() = default;
    virtual void close() {}
    const Kind kind;
};

// An object WaitForSingleObject can wait on (events; threads, which are signalled when they
// end). A manual-reset object stays signalled until reset; an auto-reset one is reset by the
// one wait that it releases.
class Waitable : public SimObject {
public:
    Waitable(Kind k, bool manualReset, bool initiallySignalled)
        : SimObject(k), manualReset_(manualReset), signalled_(initiallySignalled) {}
    SIM_INTERNAL void signal();
    SIM_INTERNAL void unsignal();
    SIM_INTERNAL bool isSignalled();
    // True when the object was (or became) signalled within the time; INFINITE waits for good.
    SIM_INTERNAL bool wait(DWORD milliseconds);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    const bool manualReset_;
    bool signalled_;
};

// Enters the object into the table and returns its new handle.
SIM_INTERNAL HANDLE newHandle(std::shared_ptr<SimObject> object);
// The object behind a handle, or null when the handle is not open.
SIM_INTERNAL std::shared_ptr<SimObject> lookupObject(HANDLE handle);
// Removes the handle and closes its object; false when the handle was not open.
SIM_INTERNAL bool closeHandle(HANDLE handle);
// Number of open handles, and of open handles whose object passes the filter.
SIM_INTERNAL int openHandleCount();
SIM_INTERNAL int openHandleCount(const std::function<bool(const SimObject&)>& filter);

// The object behind a handle as the type asked for, or null when the handle is not open or
// holds another kind of object.
template <typename T>
std::shared_ptr<T> lookup(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(lookupObject(handle));
}

// The calling thread's last error (GetLastError / SetLastError).
SIM_INTERNAL void setLastError(DWORD error);
SIM_INTERNAL DWORD lastError();

// Runs at machine::reset(), so parts of the machine kept in other files (threads, modules,
// windows) restore their own state too. Hooks run in registration order, outside any lock.
SIM_INTERNAL void registerResetHook(std::function<void()> hook);
SIM_INTERNAL void runResetHooks();

}  // namespace sim

#endif
