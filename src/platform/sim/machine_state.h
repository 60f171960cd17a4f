// The simulated machine's devices, shared by the files that implement the Win32 calls on them.
//
// One mutex guards everything here. Device handlers are never called while it is held: a
// handler may call back into the machine (an emulated pad that answers a feature report by
// delivering an input report, for example).
#ifndef DOV_PLATFORM_SIM_MACHINE_STATE_H
#define DOV_PLATFORM_SIM_MACHINE_STATE_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "handles.h"
#include "machine.h"

namespace sim {

// Status values kept in OVERLAPPED.Internal, as the kernel keeps them there.
constexpr ULONG_PTR kStatusSuccess = 0;
constexpr ULONG_PTR kStatusPending = 0x103;
constexpr ULONG_PTR kStatusUnsuccessful = 0xC0000001u;
constexpr ULONG_PTR kStatusDeviceNotConnected = 0xC000009Du;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120u;

// Windows keeps this many input reports per collection by default and drops the oldest.
constexpr size_t kInputBufferReports = 32;

struct HidFile;

// An overlapped read waiting for an input report. The caller's buffer and OVERLAPPED stay
// valid until the read ends (completed, cancelled by closing the handle, or failed). The
// OVERLAPPED is only the read's key here: the machine writes its fields on the caller's own
// thread, never from the thread that ends the read.
struct PendingRead {
    const HidFile* owner = nullptr;
    uint8_t* buffer = nullptr;
    DWORD length = 0;
    OVERLAPPED* overlapped = nullptr;
    std::shared_ptr<Waitable> event;
    std::thread::id thread;  // the thread that started it: CancelIo ends its caller's reads only
};

struct HidInterface {
    machine::DeviceId id = 0;
    machine::HidCollection collection;
    std::shared_ptr<machine::HidHandler> handler;
    std::string path;
    bool present = true;
    bool openFails = false;
    bool readsFail = false;
    std::deque<std::vector<uint8_t>> input;
    std::deque<PendingRead> pending;
};

// A handle opened with CreateFileA on a HID interface.
struct HidFile : SimObject {
    HidFile(std::shared_ptr<HidInterface> i, DWORD a, bool o)
        : SimObject(Kind::File), iface(std::move(i)), access(a), overlapped(o) {}
    void close() override;
    const std::shared_ptr<HidInterface> iface;
    const DWORD access;
    const bool overlapped;
};

struct Monitor {
    int id = 0;
    std::vector<machine::RegistryValue> values;
    bool present = true;
    bool keyFails = false;
};

// How an overlapped read ended, kept until its caller asks (GetOverlappedResult) or starts the
// next operation on the same OVERLAPPED.
struct ReadOutcome {
    ULONG_PTR status = kStatusSuccess;
    DWORD bytes = 0;
};

struct Machine {
    std::mutex lock;
    std::condition_variable changed;  // a read started or ended
    std::vector<std::shared_ptr<HidInterface>> interfaces;  // present ones, in attach order
    std::vector<std::shared_ptr<HidInterface>> unplugged;   // kept for their ids until reset
    machine::DeviceId nextDeviceId = 1;
    std::vector<std::shared_ptr<Monitor>> monitors;
    int nextMonitorId = 1;
    bool monitorListFails = false;
    // Reads that ended on another thread, by their OVERLAPPED: a device thread, a closing
    // thread or an unplug must not write into the caller's OVERLAPPED, which the caller may be
    // clearing for its next read at that very moment.
    std::map<const OVERLAPPED*, ReadOutcome> endedReads;
};

Machine& theMachine();

// The HID device-interface class.
const GUID& hidInterfaceGuid();
bool sameGuid(const GUID& a, const GUID& b);

// Ends a pending read with a status, kept in endedReads, and sets its event; the caller holds
// the machine's lock. The bytes delivered into the read's buffer are written before the event
// is set, so a caller that has waited for the event may read them.
void finishRead(PendingRead& read, ULONG_PTR status, DWORD bytes);
// Detaches one interface: fails its reads and forgets its handler. The caller holds the lock
// and drops the returned handler after releasing it.
std::shared_ptr<machine::HidHandler> detachLocked(HidInterface& iface);
// Detaches every device and monitor and restores the failure switches of the devices.
void detachAllDevices();
void detachAllMonitors();

}  // namespace sim

#endif
