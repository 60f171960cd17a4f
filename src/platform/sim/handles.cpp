// The process-wide handle table and the per-thread last error.
#include "handles.h"
#include "platform_calls.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace sim {
namespace {

// Maps handle values to shared objects; lock guards both fields. next only moves forward, so a
// closed handle finds no entry rather than a newer object.
struct HandleTable {
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<SimObject>> entries;
    // Starts well away from 0 and from small integers a caller might confuse with handles;
    // steps by 4 as Windows handle values do.
    uintptr_t next = 0x1000;
};

HandleTable& table() {
    static HandleTable* t = new HandleTable;  // never destroyed: used from static destructors
    return *t;
}

thread_local DWORD t_lastError = 0;

struct ResetHooks {
    std::mutex lock;
    std::vector<std::function<void()>> hooks;
};

// Built on first use, so a static initialiser in another source file can register a hook whatever
// the initialisation order.
ResetHooks& resetHooks() {
    static ResetHooks* h = new ResetHooks;
    return *h;
}

uintptr_t key(HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

}  // namespace

HANDLE newHandle(std::shared_ptr<SimObject> object) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    uintptr_t value = t.next;
    t.next += 4;
    t.entries.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

// Returns a share of the object, so it outlives a close on another thread for as long as the
// caller holds it.
std::shared_ptr<SimObject> lookupObject(HANDLE handle) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(key(handle));
    return it == t.entries.end() ? nullptr : it->second;
}

bool closeHandle(HANDLE handle) {
    std::shared_ptr<SimObject> object;
    {
        HandleTable& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.entries.find(key(handle));
        if (it == t.entries.end()) return false;
        // The entry is taken out under the lock, so of two threads closing one handle only one
        // gets the object and the other gets false.
        object = std::move(it->second);
        t.entries.erase(it);
    }
    // Runs with the table unlocked, so close() may itself use handles without deadlock.
    object->close();
    return true;
}

int openHandleCount() {
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    return static_cast<int>(t.entries.size());
}

int openHandleCount(const std::function<bool(const SimObject&)>& filter) {
    // The filter runs on a snapshot, outside the lock, so it may take other locks or look up
    // handles. A handle closed meanwhile is still counted.
    std::vector<std::shared_ptr<SimObject>> objects;
    {
        HandleTable& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        for (auto& entry : t.entries) objects.push_back(entry.second);
    }
    int count = 0;
    for (auto& object : objects)
        if (filter(*object)) ++count;
    return count;
}

void Waitable::signal() {
    std::lock_guard<std::mutex> guard(lock_);
    signalled_ = true;
    // Every waiter wakes and tests the flag again. On an auto-reset object the first one clears it
    // and the rest go on waiting. With no waiter the flag stays set, and two signals before a wait
    // count as one.
    changed_.notify_all();
}

void Waitable::unsignal() {
    std::lock_guard<std::mutex> guard(lock_);
    signalled_ = false;
}

bool Waitable::isSignalled() {
    std::lock_guard<std::mutex> guard(lock_);
    return signalled_;
}

bool Waitable::wait(DWORD milliseconds) {
    std::unique_lock<std::mutex> guard(lock_);
    auto isSet = [this] { return signalled_; };
    if (milliseconds == INFINITE) {
        changed_.wait(guard, isSet);
    } else if (!changed_.wait_for(guard, std::chrono::milliseconds(milliseconds), isSet)) {
        return false;
    }
    // Cleared under the same lock that saw it set, so one signal releases no more than one waiter.
    if (!manualReset_) signalled_ = false;
    return true;
}

void setLastError(DWORD error) { t_lastError = error; }
DWORD lastError() { return t_lastError; }

void registerResetHook(std::function<void()> hook) {
    ResetHooks& h = resetHooks();
    std::lock_guard<std::mutex> guard(h.lock);
    h.hooks.push_back(std::move(hook));
}

void runResetHooks() {
    std::vector<std::function<void()>> hooks;
    {
        ResetHooks& h = resetHooks();
        std::lock_guard<std::mutex> guard(h.lock);
        // Hooks run from a copy, in registration order and unlocked, so a hook may register
        // another; that one first runs at the next reset.
        hooks = h.hooks;
    }
    for (auto& hook : hooks) hook();
}

}  // namespace sim

SIM_API BOOL CloseHandle(HANDLE object) {
    sim::CountedCall call(sim::PlatformCall::CloseHandle);
    // Device information sets and registry keys are not kernel handles: they have closers of
    // their own, and CloseHandle refuses them as Windows does.
    auto found = sim::lookupObject(object);
    bool closable = found && found->kind != sim::Kind::DeviceInfoSet &&
                    found->kind != sim::Kind::RegistryKey;
    if (!closable || !sim::closeHandle(object)) {
        sim::setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

SIM_API DWORD GetLastError(void) { return sim::lastError(); }
SIM_API void SetLastError(DWORD error) { sim::setLastError(error); }
