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
#include <strings.h>
#include <thread>
#include <unordered_map>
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

// Windows' HID class driver keeps this many input reports per open handle by default and
// drops the oldest.
constexpr size_t kInputBufferReports = 32;

struct HidFile;

// An overlapped read waiting for an input report on its handle. The caller's buffer and
// OVERLAPPED stay valid until the read ends (completed, cancelled by closing the handle, or
// failed). The OVERLAPPED is only the read's key here: the machine writes its fields on the
// caller's own thread, never from the thread that ends the read.
struct PendingRead {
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
    // The handles open on the interface now, in the order they were opened. Each enters at
    // CreateFileA and leaves in its close(), which runs before it can be destroyed.
    std::vector<HidFile*> files;
};

// A handle opened with CreateFileA on a HID interface. As Windows' HID class driver does, every
// handle has an input buffer of its own: each input report that arrives while the handle is
// open is copied to it, or completes its oldest pending read. The buffer, the pending reads and
// the open flag are guarded by the machine's lock.
struct HidFile : SimObject {
    HidFile(std::shared_ptr<HidInterface> i, DWORD a, bool o)
        : SimObject(Kind::File), iface(std::move(i)), access(a), overlapped(o) {}
    void close() override;
    const std::shared_ptr<HidInterface> iface;
    const DWORD access;
    const bool overlapped;
    bool open = true;  // false once close() ran: a read that looked the handle up earlier fails
    std::deque<std::vector<uint8_t>> input;
    std::deque<PendingRead> pending;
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

using InterfaceList = std::vector<std::shared_ptr<HidInterface>>;

// Device paths, like all Windows paths, compare without regard to case; a C string is looked up
// as it is.
struct PathLess {
    using is_transparent = void;
    bool operator()(const std::string& a, const std::string& b) const { return less(a.c_str(), b.c_str()); }
    bool operator()(const std::string& a, const char* b) const { return less(a.c_str(), b); }
    bool operator()(const char* a, const std::string& b) const { return less(a, b.c_str()); }
    static bool less(const char* a, const char* b) { return strcasecmp(a, b) < 0; }
};

struct Machine {
    std::mutex lock;
    std::condition_variable changed;  // a read started or ended
    InterfaceList interfaces;  // present ones, in attach order
    // The present interfaces by device path, and every interface attached since the last reset
    // by id (unplugged ones too, kept for their ids), so that a look-up does not walk the list.
    std::map<std::string, std::shared_ptr<HidInterface>, PathLess> interfacesByPath;
    std::unordered_map<machine::DeviceId, std::shared_ptr<HidInterface>> interfacesById;
    // A read-only copy of interfaces, shared by every device information set built since the
    // interfaces last changed; null after a change until the next set is built.
    std::shared_ptr<const InterfaceList> interfaceSnapshot;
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

// The present interfaces as a device information set built now holds them; the caller holds the
// machine's lock. The empty list, shared by the sets that hold no interface.
std::shared_ptr<const InterfaceList> interfaceSnapshotLocked();
std::shared_ptr<const InterfaceList> noInterfaces();

// Ends a pending read with a status, kept in endedReads, and sets its event; the caller holds
// the machine's lock. The bytes delivered into the read's buffer are written before the event
// is set, so a caller that has waited for the event may read them.
void finishRead(PendingRead& read, ULONG_PTR status, DWORD bytes);
// Detaches one interface: fails the reads of its handles, empties their input buffers and
// forgets its handler. The caller holds the lock
// and drops the returned handler after releasing it.
std::shared_ptr<machine::HidHandler> detachLocked(HidInterface& iface);
// Detaches every device and monitor and restores the failure switches of the devices.
void detachAllDevices();
void detachAllMonitors();

}  // namespace sim

#endif
