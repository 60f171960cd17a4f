// HID interfaces of the simulated machine: attaching and unplugging collections, opening them
// with CreateFileA, and the HID library's attribute, capability and feature-report calls.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>

#include "machine_state.h"
#include "platform_calls.h"

namespace sim {
namespace {

// Preparsed data handed out by HidD_GetPreparsedData and not yet freed.
struct PreparsedData {
    HIDP_CAPS caps;
};

// Addresses of the blocks still allocated. Callers hold the machine's lock, and look a pointer up
// here before dereferencing it. The set itself is never destroyed, so it stays usable during
// static destruction.
std::set<const void*>& livePreparsedData() {
    static std::set<const void*>* live = new std::set<const void*>;
    return *live;
}

std::string makeDevicePath(const machine::HidCollection& c, machine::DeviceId id, int collection) {
    // The instance part is a hash of identity and id, as Windows derives it from the device's
    // place on the bus; the id at its end keeps every path unique.
    uint32_t instance = (static_cast<uint32_t>(c.vendorId) << 16 | c.productId) * 2654435761u ^
                        static_cast<uint32_t>(id) * 40503u;
    char path[160];
    // For vendor 0x1234, product 0xabcd, collection 2 and id 3 the path reads
    // vid_1234&pid_abcd&col02, then the eight-digit instance, then 0003. The GUID text has to stay
    // equal to hidInterfaceGuid().
    snprintf(path, sizeof path,
             "\\\\?\\hid#vid_%04x&pid_%04x&col%02d#7&%08x&0&%04x"
             "#{4d1e55b2-f16f-11cf-88cb-001111000030}",
             c.vendorId, c.productId, collection, instance, static_cast<unsigned>(id));
    return path;
}

std::shared_ptr<HidInterface> findLocked(machine::DeviceId id) {
    Machine& m = theMachine();
    auto found = m.interfacesById.find(id);
    return found == m.interfacesById.end() ? nullptr : found->second;
}

// The open HID file behind a handle, with the last error set when there is none.
std::shared_ptr<HidFile> hidFile(HANDLE handle) {
    // The typed lookup also yields null for an open handle of another kind, such as an event, so
    // that gets the same error as a closed handle.
    auto file = lookup<HidFile>(handle);
    if (!file) setLastError(ERROR_INVALID_HANDLE);
    return file;
}

// The handler of a file's interface while the device is plugged in; the last error otherwise.
std::shared_ptr<machine::HidHandler> handlerOf(const HidFile& file) {
    // The lock covers just the check and the copy of the pointer. The caller then runs the handler
    // unlocked, and its copy keeps the handler alive if the device is unplugged meanwhile.
    std::lock_guard<std::mutex> guard(theMachine().lock);
    if (!file.iface->present || !file.iface->handler) {
        setLastError(ERROR_DEVICE_NOT_CONNECTED);
        return nullptr;
    }
    return file.iface->handler;
}

// Reads pending and reports waiting, added up over the handles open on an interface; the
// caller holds the machine's lock.
size_t pendingReadsLocked(const HidInterface& iface) {
    size_t total = 0;
    for (const HidFile* file : iface.files) total += file->pending.size();
    return total;
}

size_t queuedReportsLocked(const HidInterface& iface) {
    size_t total = 0;
    for (const HidFile* file : iface.files) total += file->input.size();
    return total;
}

// One handle's copy of an input report: it completes the handle's oldest pending read, or waits
// in the handle's buffer, the oldest report dropped when the buffer is full. The caller holds
// the machine's lock.
void deliverToLocked(HidFile& file, const std::vector<uint8_t>& report) {
    if (file.pending.empty()) {
        file.input.push_back(report);
        if (file.input.size() > kInputBufferReports) file.input.pop_front();
        return;
    }
    PendingRead read = file.pending.front();
    file.pending.pop_front();
    DWORD bytes = static_cast<DWORD>(std::min<size_t>(report.size(), read.length));
    if (bytes) memcpy(read.buffer, report.data(), bytes);
    finishRead(read, kStatusSuccess, bytes);
}

// For callers that already hold the machine's lock and need just the collection's data, not its
// handler.
bool presentLocked(const HidFile& file) {
    if (file.iface->present) return true;
    setLastError(ERROR_DEVICE_NOT_CONNECTED);
    return false;
}

}  // namespace

Machine& theMachine() {
    static Machine* m = new Machine;  // never destroyed: handles may outlive static destructors
    return *m;
}

const GUID& hidInterfaceGuid() {
    static const GUID guid = {
        0x4D1E55B2u, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    return guid;
}

bool sameGuid(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

std::shared_ptr<const InterfaceList> interfaceSnapshotLocked() {
    Machine& m = theMachine();
    if (!m.interfaceSnapshot) m.interfaceSnapshot = std::make_shared<const InterfaceList>(m.interfaces);
    return m.interfaceSnapshot;
}

std::shared_ptr<const InterfaceList> noInterfaces() {
    static const auto* none = new std::shared_ptr<const InterfaceList>(std::make_shared<const InterfaceList>());
    return *none;
}

// Leaves the read in its interface's pending queue; the caller removes it before giving up the
// lock. A thread woken in GetOverlappedResult therefore finds the outcome stored and the read gone
// together. The event is null when the OVERLAPPED named none.
void finishRead(PendingRead& read, ULONG_PTR status, DWORD bytes) {
    theMachine().endedReads[read.overlapped] = ReadOutcome{status, bytes};
    if (read.event) read.event->signal();
    theMachine().changed.notify_all();
}

std::shared_ptr<machine::HidHandler> detachLocked(HidInterface& iface) {
    Machine& m = theMachine();
    iface.present = false;
    for (HidFile* file : iface.files) {
        for (auto& read : file->pending) finishRead(read, kStatusDeviceNotConnected, 0);
        file->pending.clear();
        file->input.clear();
    }
    m.changed.notify_all();
    return std::move(iface.handler);
}

void detachAllDevices() {
    std::vector<std::shared_ptr<machine::HidHandler>> handlers;
    {
        Machine& m = theMachine();
        std::lock_guard<std::mutex> guard(m.lock);
        // Results nobody asked for belong to the machine before the reset: an OVERLAPPED of a
        // later user at the same address must not inherit them. Reads that the reset itself
        // ends are kept for their callers.
        m.endedReads.clear();
        for (auto& i : m.interfaces) handlers.push_back(detachLocked(*i));
        m.interfaces.clear();
        m.interfacesByPath.clear();
        m.interfacesById.clear();
        m.interfaceSnapshot.reset();
    }
    // Handlers are released here, outside the lock: a device's destructor may call the machine.
}

}  // namespace sim

using namespace sim;

namespace machine {

DeviceId attachHid(const HidCollection& collection, std::shared_ptr<HidHandler> handler) {
    Machine& m = theMachine();
    std::lock_guard<std::mutex> guard(m.lock);
    auto iface = std::make_shared<HidInterface>();
    iface->id = m.nextDeviceId++;
    iface->collection = collection;
    iface->handler = std::move(handler);
    int sameDevice = static_cast<int>(std::count_if(
        m.interfaces.begin(), m.interfaces.end(), [&](const std::shared_ptr<HidInterface>& i) {
            return i->collection.vendorId == collection.vendorId &&
                   i->collection.productId == collection.productId;
        }));
    iface->path = makeDevicePath(collection, iface->id, sameDevice + 1);
    m.interfaces.push_back(iface);
    m.interfacesByPath[iface->path] = iface;
    m.interfacesById[iface->id] = iface;
    m.interfaceSnapshot.reset();
    return iface->id;
}

void unplug(DeviceId device) {
    std::shared_ptr<HidHandler> handler;  // released after the lock: see detachAllDevices
    Machine& m = theMachine();
    std::lock_guard<std::mutex> guard(m.lock);
    auto it = std::find_if(m.interfaces.begin(), m.interfaces.end(),
                           [&](const std::shared_ptr<HidInterface>& i) { return i->id == device; });
    if (it == m.interfaces.end()) return;
    handler = detachLocked(**it);
    m.interfacesByPath.erase((*it)->path);
    m.interfaces.erase(it);
    m.interfaceSnapshot.reset();
}

std::string devicePath(DeviceId device) {
    std::lock_guard<std::mutex> guard(theMachine().lock);
    auto iface = findLocked(device);
    return iface ? iface->path : std::string();
}

// Consulted when CreateFileA opens the path; handles already open keep working.
void setOpenFails(DeviceId device, bool fails) {
    std::lock_guard<std::mutex> guard(theMachine().lock);
    if (auto iface = findLocked(device)) iface->openFails = fails;
}

// Consulted when an overlapped read starts, ahead of the input buffer, so such a read fails even
// if reports are queued. Reads already pending are left waiting and can still be completed by
// deliverInput.
void setReadsFail(DeviceId device, bool fails) {
    std::lock_guard<std::mutex> guard(theMachine().lock);
    if (auto iface = findLocked(device)) iface->readsFail = fails;
}

void deliverInput(DeviceId device, const std::vector<uint8_t>& report) {
    Machine& m = theMachine();
    std::lock_guard<std::mutex> guard(m.lock);
    auto iface = findLocked(device);
    if (!iface || !iface->present) return;
    // As Windows' HID class driver does (measured under Wine), every open handle gets a copy;
    // a report that arrives while no handle of the interface is open is kept for nobody.
    for (HidFile* file : iface->files) deliverToLocked(*file, report);
}

bool waitForPendingRead(DeviceId device, int timeoutMs) {
    Machine& m = theMachine();
    std::unique_lock<std::mutex> guard(m.lock);
    return m.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        auto iface = findLocked(device);
        return iface && pendingReadsLocked(*iface) > 0;
    });
}

int pendingReadCount(DeviceId device) {
    std::lock_guard<std::mutex> guard(theMachine().lock);
    auto iface = findLocked(device);
    return iface ? static_cast<int>(pendingReadsLocked(*iface)) : 0;
}

size_t queuedInputCount(DeviceId device) {
    std::lock_guard<std::mutex> guard(theMachine().lock);
    auto iface = findLocked(device);
    return iface ? queuedReportsLocked(*iface) : 0;
}

size_t queuedInputCount(HANDLE file) {
    auto hid = lookup<HidFile>(file);
    if (!hid) return 0;
    std::lock_guard<std::mutex> guard(theMachine().lock);
    return hid->input.size();
}

// Walks the handle table instead of the interface, so handles to a device that has since been
// unplugged are counted until they are closed.
int openHandleCount(DeviceId device) {
    return sim::openHandleCount([device](const SimObject& object) {
        auto file = dynamic_cast<const HidFile*>(&object);
        return file && file->iface->id == device;
    });
}

}  // namespace machine

SIM_API void HidD_GetHidGuid(LPGUID hidGuid) {
    CountedCall call(PlatformCall::HidD_GetHidGuid);
    if (hidGuid) *hidGuid = hidInterfaceGuid();
}

SIM_API HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                           LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                           DWORD flagsAndAttributes, HANDLE templateFile) {
    CountedCall call(PlatformCall::CreateFileA);
    (void)shareMode;
    (void)security;
    (void)creationDisposition;
    (void)templateFile;
    if (!fileName) {
        setLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<HidFile> file;
    {
        Machine& m = theMachine();
        std::lock_guard<std::mutex> guard(m.lock);
        auto found = m.interfacesByPath.find(fileName);
        if (found == m.interfacesByPath.end()) {
            setLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        const std::shared_ptr<HidInterface>& iface = found->second;
        if (iface->openFails) {
            setLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        bool overlapped = (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
        file = std::make_shared<HidFile>(iface, desiredAccess, overlapped);
        // From here on the handle receives the interface's input reports.
        iface->files.push_back(file.get());
    }
    return newHandle(std::move(file));
}

SIM_API BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) {
    CountedCall call(PlatformCall::HidD_GetAttributes);
    auto file = hidFile(device);
    if (!file) return FALSE;
    if (!attributes || attributes->Size != sizeof(HIDD_ATTRIBUTES)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(theMachine().lock);
    if (!presentLocked(*file)) return FALSE;
    const machine::HidCollection& c = file->iface->collection;
    attributes->VendorID = c.vendorId;
    attributes->ProductID = c.productId;
    attributes->VersionNumber = c.versionNumber;
    return TRUE;
}

SIM_API BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData) {
    CountedCall call(PlatformCall::HidD_GetPreparsedData);
    auto file = hidFile(device);
    if (!file) return FALSE;
    if (!preparsedData) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(theMachine().lock);
    if (!presentLocked(*file)) return FALSE;
    const machine::HidCollection& c = file->iface->collection;
    auto data = new PreparsedData{};
    data->caps.Usage = c.usage;
    data->caps.UsagePage = c.usagePage;
    data->caps.InputReportByteLength = c.inputReportLength;
    data->caps.OutputReportByteLength = c.outputReportLength;
    data->caps.FeatureReportByteLength = c.featureReportLength;
    livePreparsedData().insert(data);
    *preparsedData = reinterpret_cast<PHIDP_PREPARSED_DATA>(data);
    return TRUE;
}

SIM_API BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData) {
    CountedCall call(PlatformCall::HidD_FreePreparsedData);
    std::lock_guard<std::mutex> guard(theMachine().lock);
    if (livePreparsedData().erase(preparsedData) == 0) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    delete reinterpret_cast<PreparsedData*>(preparsedData);
    return TRUE;
}

SIM_API NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, PHIDP_CAPS capabilities) {
    CountedCall call(PlatformCall::HidP_GetCaps);
    std::lock_guard<std::mutex> guard(theMachine().lock);
    if (!capabilities || livePreparsedData().count(preparsedData) == 0)
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    *capabilities = reinterpret_cast<PreparsedData*>(preparsedData)->caps;
    return HIDP_STATUS_SUCCESS;
}

namespace {

// Feature reports are exactly the collection's feature length long, as the HID class driver
// requires. The handler works on a copy, so a refused exchange leaves the caller's buffer as
// it was.
enum class FeatureDirection { Set, Get };

BOOLEAN featureExchange(HANDLE device, PVOID report, ULONG length, FeatureDirection direction) {
    auto file = hidFile(device);
    if (!file) return FALSE;
    // Fetched before the arguments are checked, so an unplugged device is reported as such even
    // when the buffer is bad too.
    auto handler = handlerOf(*file);
    if (!handler) return FALSE;
    // With a feature length of 64, both 63 and 65 are refused. A collection whose feature length
    // is 0 refuses every exchange.
    if (!report || length == 0 || length != file->iface->collection.featureReportLength) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<uint8_t> copy(static_cast<uint8_t*>(report), static_cast<uint8_t*>(report) + length);
    // The machine's lock is not held here, so the handler may call back into the machine. A Get
    // handler sees the caller's bytes, including the report ID in the first one.
    bool ok = direction == FeatureDirection::Set ? handler->setFeature(copy.data(), length)
                                                 : handler->getFeature(copy.data(), length);
    if (!ok) {
        setLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    // Bytes the handler left untouched go back with the caller's own values. After a Set, changes
    // the handler made to the copy are discarded.
    if (direction == FeatureDirection::Get) memcpy(report, copy.data(), length);
    return TRUE;
}

}  // namespace

SIM_API BOOLEAN HidD_SetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength) {
    CountedCall call(PlatformCall::HidD_SetFeature);
    return featureExchange(device, reportBuffer, reportBufferLength, FeatureDirection::Set);
}

SIM_API BOOLEAN HidD_GetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength) {
    CountedCall call(PlatformCall::HidD_GetFeature);
    return featureExchange(device, reportBuffer, reportBufferLength, FeatureDirection::Get);
}
