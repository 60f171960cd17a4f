// CreateThread: a real thread behind an entry of the machine's handle table.
//
// As on Windows, the handle only refers to the thread: closing it does not end the thread, which
// runs its start routine to the end on its own, and a wait on the handle ends when it has. machine::runningThreadCount counts the threads
// that have not ended yet.
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "handles.h"
#include "machine.h"
#include "win32.h"

namespace {

// Signalled for good when the start routine has returned, as a Windows thread object is.
struct ThreadObject : sim::Waitable {
    ThreadObject() : sim::Waitable(sim::Kind::Thread, true, false) {}
    std::atomic<DWORD> exitCode{0};
};

std::atomic<int> g_runningThreads{0};
std::atomic<DWORD> g_nextThreadId{0x100};

// Made first on the thread, so it goes last: the thread stops counting as running only after
// everything else the thread kept for itself (its message queue and windows) is gone.
struct RunningMark {
    ~RunningMark() { --g_runningThreads; }
};

}  // namespace

namespace machine {

int runningThreadCount() { return g_runningThreads.load(); }

}  // namespace machine

SIM_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize,
                            LPTHREAD_START_ROUTINE startAddress, LPVOID parameter,
                            DWORD creationFlags, LPDWORD threadId) {
    (void)security;
    (void)stackSize;
    (void)creationFlags;
    if (startAddress == nullptr) {
        sim::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>();
    DWORD id = g_nextThreadId.fetch_add(4);
    // Counted before the thread exists, so a caller sees it running as soon as it has the handle.
    ++g_runningThreads;
    try {
        std::thread([object, startAddress, parameter] {
            thread_local RunningMark mark;
            (void)mark;
            object->exitCode = startAddress(parameter);
            object->signal();
        }).detach();
    } catch (const std::system_error&) {
        --g_runningThreads;
        sim::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId != nullptr) *threadId = id;
    return sim::newHandle(object);
}
