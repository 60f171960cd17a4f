// HID devices that are not pads: collections of a keyboard-like vendor that no model row names,
// which discovery and the channels have to pass over. They answer nothing.
#ifndef DOV_EMULATOR_OTHER_DEVICES_H
#define DOV_EMULATOR_OTHER_DEVICES_H

#include "machine.h"

namespace emu {

constexpr uint16_t kOtherDeviceVendor = 0x1D6B;

// Attaches count such collections (product IDs 0x0200 upwards), in that order.
void attachOtherDevices(int count);

}  // namespace emu

#endif
