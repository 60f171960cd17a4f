// Monitors of the simulated machine and their device keys: SetupDiOpenDevRegKey, RegEnumValueA
// and RegCloseKey.
#include <cstring>

#include "device_sets.h"

namespace sim {
namespace {

// An open device key. It reads the monitor's values as they are when each value is read; a
// monitor detached by reset leaves the key open but empty-handed.
struct RegistryKey : SimObject {
    explicit RegistryKey(std::shared_ptr<Monitor> m) : SimObject(Kind::RegistryKey), monitor(std::move(m)) {}
    const std::shared_ptr<Monitor> monitor;
};

std::shared_ptr<Monitor> findMonitorLocked(int id) {
    for (auto& monitor : theMachine().monitors)
        if (monitor->id == id) return monitor;
    return nullptr;
}

}  // namespace

void detachAllMonitors() {
    Machine& m = theMachine();
    std::lock_guard<std::mutex> guard(m.lock);
    for (auto& monitor : m.monitors) monitor->present = false;
    m.monitors.clear();
    m.monitorListFails = false;
}

}  // namespace sim

using namespace sim;

namespace machine {

int attachMonitor(const std::vector<RegistryValue>& values) {
    Machine& m = theMachine();
    std::lock_guard<std::mutex> guard(m.lock);
    auto monitor = std::make_shared<Monitor>();
    monitor->id = m.nextMonitorId++;
    monitor->values = values;
    m.monitors.push_back(monitor);
    return monitor->id;
}

void setMonitorKeyFails(int monitor, bool fails) {
    std::lock_guard<std::mutex> guard(theMachine().lock);
    if (auto found = findMonitorLocked(monitor)) found->keyFails = fails;
}

void setMonitorListFails(bool fails) {
    std::lock_guard<std::mutex> guard(theMachine().lock);
    theMachine().monitorListFails = fails;
}

}  // namespace machine

SIM_API HKEY SetupDiOpenDevRegKey(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData,
                                  DWORD scope, DWORD hwProfile, DWORD keyType, REGSAM samDesired) {
    (void)hwProfile;
    (void)samDesired;
    HKEY failed = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
    auto set = sim::deviceInfoSet(deviceInfoSet);
    if (!set) return failed;
    auto monitor = monitorOf(*set, deviceInfoData);
    if (!monitor || scope != DICS_FLAG_GLOBAL || keyType != DIREG_DEV) {
        setLastError(ERROR_INVALID_PARAMETER);
        return failed;
    }
    {
        std::lock_guard<std::mutex> guard(theMachine().lock);
        if (monitor->keyFails || !monitor->present) {
            setLastError(ERROR_FILE_NOT_FOUND);
            return failed;
        }
    }
    return reinterpret_cast<HKEY>(newHandle(std::make_shared<RegistryKey>(monitor)));
}

// Capacities in and out as Windows gives them: the name's in characters with its terminator
// going in and without it coming out; the data's in bytes, the needed size coming out when the
// buffer is too small. Either one too small gives ERROR_MORE_DATA.
SIM_API LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameChars,
                              LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataBytes) {
    auto found = lookup<RegistryKey>(reinterpret_cast<HANDLE>(key));
    if (!found) return ERROR_INVALID_HANDLE;
    if (reserved || !valueName || !valueNameChars || (data && !dataBytes))
        return ERROR_INVALID_PARAMETER;
    machine::RegistryValue value;
    {
        std::lock_guard<std::mutex> guard(theMachine().lock);
        const Monitor& monitor = *found->monitor;
        if (!monitor.present || index >= monitor.values.size()) return ERROR_NO_MORE_ITEMS;
        value = monitor.values[index];
    }
    if (value.name.size() + 1 > *valueNameChars) return ERROR_MORE_DATA;
    memcpy(valueName, value.name.c_str(), value.name.size() + 1);
    *valueNameChars = static_cast<DWORD>(value.name.size());
    if (type) *type = value.type;
    if (!dataBytes) return ERROR_SUCCESS;
    DWORD capacity = *dataBytes;
    *dataBytes = static_cast<DWORD>(value.data.size());
    if (!data) return ERROR_SUCCESS;
    if (value.data.size() > capacity) return ERROR_MORE_DATA;
    if (!value.data.empty()) memcpy(data, value.data.data(), value.data.size());
    return ERROR_SUCCESS;
}

SIM_API LSTATUS RegCloseKey(HKEY key) {
    HANDLE handle = reinterpret_cast<HANDLE>(key);
    if (!lookup<RegistryKey>(handle) || !sim::closeHandle(handle)) return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}
