// ReadFile, WriteFile, GetOverlappedResult and CancelIo on HID interfaces.
//
// An overlapped read completes at once from its handle's input buffer or waits for the next
// input report that reaches the handle; it ends early when it is cancelled, its handle is
// closed or the device goes away. Its OVERLAPPED and buffer must not be used by another read
// until it ends. A read that ends on another thread reaches its OVERLAPPED's fields only through
// GetOverlappedResult on the caller's thread.
// Synchronous reads and writes go to the device's handler on the caller's thread.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "machine_state.h"

namespace sim {
namespace {

std::shared_ptr<HidFile> openFile(HANDLE handle, DWORD neededAccess) {
    auto file = lookup<HidFile>(handle);
    if (!file) {
        setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((file->access & neededAccess) == 0) {
        setLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return file;
}

// The event of an OVERLAPPED, when it names one; false when it names something else.
bool overlappedEvent(const OVERLAPPED& overlapped, std::shared_ptr<Waitable>* event) {
    if (!overlapped.hEvent) return true;
    *event = lookup<Waitable>(overlapped.hEvent);
    if (*event && (*event)->kind == Kind::Event) return true;
    setLastError(ERROR_INVALID_HANDLE);
    return false;
}

DWORD errorOfStatus(ULONG_PTR status) {
    switch (status) {
        case kStatusCancelled: return ERROR_OPERATION_ABORTED;
        case kStatusDeviceNotConnected: return ERROR_DEVICE_NOT_CONNECTED;
        default: return ERROR_GEN_FAILURE;
    }
}

// Writes an operation's result into its OVERLAPPED; called on the caller's thread only, with
// the machine's lock held. A result kept from an earlier read on the same OVERLAPPED is
// superseded, as the kernel's write of the fields would overwrite it.
void reportLocked(LPOVERLAPPED overlapped, ULONG_PTR status, DWORD bytes) {
    theMachine().endedReads.erase(overlapped);
    overlapped->InternalHigh = bytes;
    overlapped->Internal = status;
}

// A read or write that finished at once: the OVERLAPPED, when given, reports it as well.
void completeAtOnce(LPOVERLAPPED overlapped, const std::shared_ptr<Waitable>& event, DWORD bytes) {
    if (!overlapped) return;
    {
        std::lock_guard<std::mutex> guard(theMachine().lock);
        reportLocked(overlapped, kStatusSuccess, bytes);
    }
    if (event) event->signal();
}

bool overlapping(const uint8_t* a, DWORD aLength, const uint8_t* b, DWORD bLength) {
    return aLength != 0 && bLength != 0 && a < b + bLength && b < a + aLength;
}

// On Windows the kernel owns a pending read's OVERLAPPED and buffer until the read ends, and a
// second read started with either corrupts both without a word. Here it stops the program, so
// that a test that does it fails however its threads happen to run.
void refuseReuseOfPendingLocked(const OVERLAPPED* overlapped, const void* buffer, DWORD length) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (const auto& iface : theMachine().interfaces) {
        for (const HidFile* file : iface->files) {
            for (const PendingRead& read : file->pending) {
                if (read.overlapped != overlapped &&
                    !overlapping(read.buffer, read.length, bytes, length))
                    continue;
                std::fprintf(stderr,
                             "simulated machine: ReadFile with the OVERLAPPED or buffer of a read "
                             "that is still pending\n");
                std::abort();
            }
        }
    }
}

BOOL startOverlappedRead(const std::shared_ptr<HidFile>& file, LPVOID buffer, DWORD length,
                         LPDWORD bytesRead, LPOVERLAPPED overlapped) {
    std::shared_ptr<Waitable> event;
    if (!overlapped) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(theMachine().lock);
        refuseReuseOfPendingLocked(overlapped, buffer, length);
    }
    if (!overlappedEvent(*overlapped, &event)) return FALSE;
    // As on Windows, starting the read resets its event.
    if (event) event->unsignal();
    if (bytesRead) *bytesRead = 0;

    Machine& m = theMachine();
    std::lock_guard<std::mutex> guard(m.lock);
    // A handle that another thread closed after this call looked it up is no handle any more:
    // refused as an unknown handle is, before anything is written to the OVERLAPPED.
    if (!file->open) {
        setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    HidInterface& iface = *file->iface;
    if (!iface.present || iface.readsFail) {
        ULONG_PTR status = iface.present ? kStatusUnsuccessful : kStatusDeviceNotConnected;
        reportLocked(overlapped, status, 0);
        setLastError(errorOfStatus(status));
        return FALSE;
    }
    if (!file->input.empty()) {
        const std::vector<uint8_t>& report = file->input.front();
        DWORD bytes = static_cast<DWORD>(std::min<size_t>(report.size(), length));
        if (bytes) memcpy(buffer, report.data(), bytes);
        file->input.pop_front();
        reportLocked(overlapped, kStatusSuccess, bytes);
        if (event) event->signal();
        m.changed.notify_all();
        if (bytesRead) *bytesRead = bytes;
        return TRUE;
    }
    reportLocked(overlapped, kStatusPending, 0);
    file->pending.push_back(PendingRead{static_cast<uint8_t*>(buffer), length, overlapped, event,
                                        std::this_thread::get_id()});
    m.changed.notify_all();
    setLastError(ERROR_IO_PENDING);
    return FALSE;
}

std::shared_ptr<machine::HidHandler> presentHandler(const HidFile& file) {
    std::lock_guard<std::mutex> guard(theMachine().lock);
    if (!file.iface->present || !file.iface->handler) {
        setLastError(ERROR_DEVICE_NOT_CONNECTED);
        return nullptr;
    }
    return file.iface->handler;
}

bool isPendingLocked(const HidFile& file, const OVERLAPPED* overlapped) {
    return std::any_of(file.pending.begin(), file.pending.end(),
                       [&](const PendingRead& r) { return r.overlapped == overlapped; });
}

// Ends with the cancelled status the pending reads of this file that the filter picks; the
// caller holds the machine's lock.
template <typename Filter>
void cancelReadsLocked(HidFile& file, Filter picks) {
    auto& pending = file.pending;
    for (auto it = pending.begin(); it != pending.end();) {
        if (!picks(*it)) {
            ++it;
            continue;
        }
        finishRead(*it, kStatusCancelled, 0);
        it = pending.erase(it);
    }
}

}  // namespace

// Closing a handle ends its pending reads and drops its input buffer; the handle receives no
// more reports.
void HidFile::close() {
    std::lock_guard<std::mutex> guard(theMachine().lock);
    open = false;
    auto& files = iface->files;
    files.erase(std::remove(files.begin(), files.end(), this), files.end());
    cancelReadsLocked(*this, [](const PendingRead&) { return true; });
    input.clear();
}

}  // namespace sim

using namespace sim;

SIM_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                      LPOVERLAPPED overlapped) {
    // As on Windows, the count is cleared before any work or error checking.
    if (bytesRead) *bytesRead = 0;
    auto hid = openFile(file, GENERIC_READ);
    if (!hid) return FALSE;
    if (!buffer && bytesToRead) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // As Windows' HID class driver does (measured under Wine): a buffer shorter than the
    // collection's input report is refused at once, and the report stays for the next read.
    if (bytesToRead < hid->iface->collection.inputReportLength) {
        setLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (hid->overlapped) return startOverlappedRead(hid, buffer, bytesToRead, bytesRead, overlapped);

    std::shared_ptr<Waitable> event;
    if (overlapped && !overlappedEvent(*overlapped, &event)) return FALSE;
    if (bytesRead) *bytesRead = 0;
    auto handler = presentHandler(*hid);
    if (!handler) return FALSE;
    size_t got = 0;
    if (!handler->readReport(static_cast<uint8_t*>(buffer), bytesToRead, &got)) {
        setLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    DWORD bytes = static_cast<DWORD>(std::min<size_t>(got, bytesToRead));
    if (bytesRead) *bytesRead = bytes;
    completeAtOnce(overlapped, event, bytes);
    return TRUE;
}

SIM_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                       LPOVERLAPPED overlapped) {
    if (bytesWritten) *bytesWritten = 0;
    auto hid = openFile(file, GENERIC_WRITE);
    if (!hid) return FALSE;
    if ((!buffer && bytesToWrite) || (hid->overlapped && !overlapped)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<Waitable> event;
    if (overlapped && !overlappedEvent(*overlapped, &event)) return FALSE;
    if (event) event->unsignal();
    if (bytesWritten) *bytesWritten = 0;
    auto handler = presentHandler(*hid);
    if (!handler) return FALSE;
    // Output reports are written whole and at once, also on an overlapped handle.
    if (!handler->writeReport(static_cast<const uint8_t*>(buffer), bytesToWrite)) {
        setLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    if (bytesWritten) *bytesWritten = bytesToWrite;
    completeAtOnce(overlapped, event, bytesToWrite);
    return TRUE;
}

// As on Windows, only the reads that the calling thread started on this handle are cancelled;
// each ends with ERROR_OPERATION_ABORTED and sets its event. Nothing to cancel is no failure.
SIM_API BOOL CancelIo(HANDLE file) {
    auto hid = lookup<HidFile>(file);
    if (!hid) {
        setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const std::thread::id caller = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(theMachine().lock);
    cancelReadsLocked(*hid, [&](const PendingRead& r) { return r.thread == caller; });
    return TRUE;
}

SIM_API BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred,
                                 BOOL wait) {
    if (!overlapped) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto hid = lookup<HidFile>(file);
    Machine& m = theMachine();
    std::unique_lock<std::mutex> guard(m.lock);
    // Waiting is bounded by the read itself: it ends when the device answers, the handle is
    // closed or the device goes away.
    if (wait && hid) m.changed.wait(guard, [&] { return !isPendingLocked(*hid, overlapped); });
    // A read that ended on another thread is reported into the OVERLAPPED here, on the
    // caller's thread, under the lock that the ending thread held.
    auto ended = m.endedReads.find(overlapped);
    if (ended != m.endedReads.end()) {
        ReadOutcome outcome = ended->second;
        reportLocked(overlapped, outcome.status, outcome.bytes);
    }
    ULONG_PTR status = overlapped->Internal;
    DWORD bytes = static_cast<DWORD>(overlapped->InternalHigh);
    if (status == kStatusPending) {
        setLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    if (bytesTransferred) *bytesTransferred = bytes;
    if (status == kStatusSuccess) return TRUE;
    setLastError(errorOfStatus(status));
    return FALSE;
}
