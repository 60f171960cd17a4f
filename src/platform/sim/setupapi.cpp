// SetupAPI's device information sets over the simulated machine's HID interfaces and monitors.
#include <cstddef>
#include <cstring>

#include "device_sets.h"
#include "platform_calls.h"

namespace sim {
namespace {

// The setup classes of the devices behind the sets: HID devices and monitors.
const GUID kHidClassGuid = {
    0x745A17A0u, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};

constexpr DWORD kInterfaceActive = 0x00000001u;  // SPINT_ACTIVE

// SP_DEVICE_INTERFACE_DATA.Reserved and SP_DEVINFO_DATA.Reserved carry the member's index + 1.
bool memberIndex(ULONG_PTR reserved, size_t count, size_t* index) {
    // Zero, as in a cleared structure, names no member. With a count of 3, the values 1 to 3 give
    // the indexes 0 to 2, and 4 is refused; on refusal *index is left as it was.
    if (reserved == 0 || reserved > count) return false;
    *index = reserved - 1;
    return true;
}

// At most one of the two lists has members, so the sum is the size of that one. The interfaces
// pointer must not be null, even in a set of monitors.
size_t memberCount(const DeviceInfoSet& set) { return set.interfaces->size() + set.monitors.size(); }

}  // namespace

// Sets the last error itself, so callers just return their failure value when this gives null.
std::shared_ptr<DeviceInfoSet> deviceInfoSet(HDEVINFO set) {
    auto found = lookup<DeviceInfoSet>(set);
    if (!found) setLastError(ERROR_INVALID_HANDLE);
    return found;
}

// Accepts only data filled by SetupDiEnumDeviceInfo, whose Reserved is the member's place in the
// set. Data from SetupDiGetDeviceInterfaceDetailA carries 0 there and is refused. The last error
// is not set here: the caller chooses it.
std::shared_ptr<Monitor> monitorOf(const DeviceInfoSet& set, const SP_DEVINFO_DATA* device) {
    size_t index = 0;
    if (!device || device->cbSize != sizeof(SP_DEVINFO_DATA) ||
        !memberIndex(device->Reserved, set.monitors.size(), &index))
        return nullptr;
    return set.monitors[index];
}

}  // namespace sim

using namespace sim;

SIM_API HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND parent,
                                      DWORD flags) {
    CountedCall call(PlatformCall::SetupDiGetClassDevsA);
    (void)enumerator;
    (void)parent;
    auto set = std::make_shared<DeviceInfoSet>();
    {
        Machine& m = theMachine();
        std::lock_guard<std::mutex> guard(m.lock);
        const DWORD hidFlags = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;
        bool present = (flags & DIGCF_PRESENT) != 0;
        // Both flags are required for HID interfaces, while monitors need DIGCF_PRESENT without
        // DIGCF_DEVICEINTERFACE. Any other combination, a null class included, is not an error: it
        // gives a handle to a set without members, whose enumeration ends at index 0.
        if (classGuid && sameGuid(*classGuid, hidInterfaceGuid()) && (flags & hidFlags) == hidFlags) {
            // The list is shared and read-only, so devices attached or unplugged later don't shift
            // the indexes of this set.
            set->interfaces = interfaceSnapshotLocked();
        } else if (classGuid && sameGuid(*classGuid, GUID_DEVCLASS_MONITOR) && present &&
                   !(flags & DIGCF_DEVICEINTERFACE)) {
            if (m.monitorListFails) {
                setLastError(ERROR_GEN_FAILURE);
                return INVALID_HANDLE_VALUE;
            }
            // The set shares ownership of each monitor, so a monitor detached later stays valid
            // here; SetupDiOpenDevRegKey checks present again for that reason.
            for (auto& monitor : m.monitors)
                if (monitor->present) set->monitors.push_back(monitor);
        }
    }
    return newHandle(set);
}

SIM_API BOOL SetupDiDestroyDeviceInfoList(HDEVINFO deviceInfoSet) {
    CountedCall call(PlatformCall::SetupDiDestroyDeviceInfoList);
    // The look-up comes first so that only a device information set is closed through this call,
    // not a handle of another type.
    if (!lookup<DeviceInfoSet>(deviceInfoSet) || !sim::closeHandle(deviceInfoSet)) {
        setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

SIM_API BOOL SetupDiEnumDeviceInterfaces(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData,
                                         const GUID* interfaceClassGuid, DWORD memberIndex,
                                         PSP_DEVICE_INTERFACE_DATA deviceInterfaceData) {
    CountedCall call(PlatformCall::SetupDiEnumDeviceInterfaces);
    (void)deviceInfoData;
    auto set = sim::deviceInfoSet(deviceInfoSet);
    if (!set) return FALSE;
    if (!interfaceClassGuid || !deviceInterfaceData) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (deviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        setLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // The parameter memberIndex hides the helper of the same name in this function. A foreign
    // class ends the enumeration just as an index past the end does, so a caller counting up from
    // 0 sees an ordinary end.
    if (!sameGuid(*interfaceClassGuid, hidInterfaceGuid()) || memberIndex >= set->interfaces->size()) {
        setLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    deviceInterfaceData->InterfaceClassGuid = hidInterfaceGuid();
    deviceInterfaceData->Flags = kInterfaceActive;
    // Stored one higher, so member 0 becomes 1; SetupDiGetDeviceInterfaceDetailA turns it back
    // into an index.
    deviceInterfaceData->Reserved = memberIndex + 1;
    return TRUE;
}

SIM_API BOOL SetupDiGetDeviceInterfaceDetailA(
    HDEVINFO deviceInfoSet, PSP_DEVICE_INTERFACE_DATA deviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A deviceInterfaceDetailData, DWORD detailDataSize,
    PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfoData) {
    CountedCall call(PlatformCall::SetupDiGetDeviceInterfaceDetailA);
    auto set = sim::deviceInfoSet(deviceInfoSet);
    if (!set) return FALSE;
    size_t index = 0;
    if (!deviceInterfaceData || deviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
        !memberIndex(deviceInterfaceData->Reserved, set->interfaces->size(), &index)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Read without the machine's lock: the set keeps the interface alive, so its path can be had
    // even after an unplug.
    const HidInterface& iface = *(*set->interfaces)[index];  // path and id never change
    // Counted from the offset of DevicePath, not from the structure's size, which may include
    // padding. With the path at offset 4, a path of 60 characters needs 4 + 60 + 1 = 65 bytes.
    const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) +
                                            iface.path.size() + 1);
    // Written before the buffer is examined, so the usual first call with a null buffer and size 0
    // learns the size although it returns FALSE with ERROR_INSUFFICIENT_BUFFER.
    if (requiredSize) *requiredSize = needed;
    if (!deviceInterfaceDetailData) {
        setLastError(detailDataSize ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Here cbSize is the size of the fixed structure, not of the caller's whole allocation, which
    // detailDataSize gives.
    if (deviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        setLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (detailDataSize < needed) {
        setLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Checked before the path is copied, so a wrong cbSize fails with DevicePath untouched.
    if (deviceInfoData) {
        if (deviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
            setLastError(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        deviceInfoData->ClassGuid = kHidClassGuid;
        deviceInfoData->DevInst = static_cast<DWORD>(iface.id);
        deviceInfoData->Reserved = 0;  // names the device, not one of this set's members
    }
    memcpy(deviceInterfaceDetailData->DevicePath, iface.path.c_str(), iface.path.size() + 1);
    return TRUE;
}

SIM_API BOOL SetupDiEnumDeviceInfo(HDEVINFO deviceInfoSet, DWORD memberIndex,
                                   PSP_DEVINFO_DATA deviceInfoData) {
    CountedCall call(PlatformCall::SetupDiEnumDeviceInfo);
    auto set = sim::deviceInfoSet(deviceInfoSet);
    if (!set) return FALSE;
    if (!deviceInfoData || deviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
        setLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (memberIndex >= memberCount(*set)) {
        setLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    // A set holds either interfaces or monitors; each member is one device.
    bool monitors = !set->monitors.empty();
    // The bounds check above has already turned away an empty set, so having no monitors means
    // here that the member is an interface.
    deviceInfoData->ClassGuid = monitors ? GUID_DEVCLASS_MONITOR : kHidClassGuid;
    deviceInfoData->DevInst = static_cast<DWORD>(monitors ? set->monitors[memberIndex]->id
                                                          : (*set->interfaces)[memberIndex]->id);
    // In a set of monitors, monitorOf uses this value to find the monitor again.
    deviceInfoData->Reserved = memberIndex + 1;
    return TRUE;
}
