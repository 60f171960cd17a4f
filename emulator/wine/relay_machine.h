// The machine that the pad relay plugs the emulated pad into: the HID part of machine.h,
// implemented over the relay instead of the simulated machine. Collections attached by the
// emulator (Pad, DataChannel) are served to Wine's HID stack through the minidriver; input
// reports the pad delivers go to the sink the relay sets.
#ifndef DOV_WINE_RELAY_MACHINE_H
#define DOV_WINE_RELAY_MACHINE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "machine.h"

namespace relay {

struct AttachedCollection {
    machine::DeviceId id = -1;
    machine::HidCollection caps;
    std::shared_ptr<machine::HidHandler> handler;
};

// The collections attached now, in attach order.
std::vector<AttachedCollection> attachedCollections();

// Where deliverInput sends the pad's input reports (called on the emulator's thread).
using InputSink = std::function<void(machine::DeviceId, const std::vector<uint8_t>&)>;
void setInputSink(InputSink sink);

}  // namespace relay

#endif
