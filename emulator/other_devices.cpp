#include "other_devices.h"

#include <memory>

namespace emu {

void attachOtherDevices(int count)
{
    for (int i = 0; i < count; ++i) {
        machine::HidCollection other;
        other.vendorId = kOtherDeviceVendor;
        other.productId = static_cast<uint16_t>(0x0200 + i);
        other.usagePage = 0x0001;
        other.usage = 6;
        other.inputReportLength = 9;
        machine::attachHid(other, std::make_shared<machine::HidHandler>());
    }
}

}  // namespace emu
