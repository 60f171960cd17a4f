// Device information sets (HDEVINFO): a snapshot of present HID interfaces or monitors taken
// when the set is built. Devices that go away later stay in the set; opening them fails.
#ifndef DOV_PLATFORM_SIM_DEVICE_SETS_H
#define DOV_PLATFORM_SIM_DEVICE_SETS_H

#include <memory>
#include <vector>

#include "machine_state.h"

namespace sim {

struct DeviceInfoSet : SimObject {
    DeviceInfoSet() : SimObject(Kind::DeviceInfoSet) {}
    // Shared read-only with the other sets built while the interfaces stayed the same.
    std::shared_ptr<const InterfaceList> interfaces = noInterfaces();
    std::vector<std::shared_ptr<Monitor>> monitors;
};

std::shared_ptr<DeviceInfoSet> deviceInfoSet(HDEVINFO set);
// The monitor that an SP_DEVINFO_DATA from SetupDiEnumDeviceInfo names in the set, or null.
std::shared_ptr<Monitor> monitorOf(const DeviceInfoSet& set, const SP_DEVINFO_DATA* device);

}  // namespace sim

#endif
