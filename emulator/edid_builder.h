// Builds EDID base blocks (VESA E-EDID, structure version 1) as a monitor keeps them in its
// "EDID" registry value: the standard's display descriptors for the monitor name (0xFC) and the
// serial number (0xFF), and deliberately odd ones for the cases a reader has to survive.
#ifndef DOV_EMULATOR_EDID_BUILDER_H
#define DOV_EMULATOR_EDID_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "machine.h"

namespace emu {

class EdidBuilder {
public:
    static constexpr size_t kBaseBlock = 128;
    static constexpr size_t kTextBytes = 13;
    static constexpr uint8_t kNameTag = 0xFC;
    static constexpr uint8_t kSerialTag = 0xFF;

    // A plain block: header, vendor, version 1.4, a detailed timing in descriptor 0 and dummy
    // descriptors (tag 0x10) in descriptors 1 to 3.
    EdidBuilder();

    // Display descriptor 0..3 as the standard writes it: up to 13 characters, then 0x0A and
    // 0x20 padding when shorter. Longer texts are cut at 13.
    EdidBuilder& name(int descriptor, const std::string& text);
    EdidBuilder& serial(int descriptor, const std::string& text);
    EdidBuilder& text(int descriptor, uint8_t tag, const std::string& text);
    // A display descriptor whose 13 text bytes are given as they are (no terminator added;
    // shorter lists are padded with 0x20, so no terminator at all).
    EdidBuilder& rawText(int descriptor, uint8_t tag, const std::vector<uint8_t>& bytes);
    // A detailed timing descriptor (pixel clock non-zero) whose byte 3 happens to hold byte3,
    // with bytes 5 to 17 as given.
    EdidBuilder& timing(int descriptor, uint8_t byte3, const std::vector<uint8_t>& bytes5to17 = {});
    // Any byte of the block.
    EdidBuilder& set(size_t offset, uint8_t value);

    // The block with its checksum; resized to length (cut short, or zeros appended).
    std::vector<uint8_t> bytes(size_t length = kBaseBlock) const;

    // A registry value holding data (by default named "EDID", type REG_BINARY).
    static machine::RegistryValue value(std::vector<uint8_t> data, const std::string& name = "EDID");

    static size_t descriptorOffset(int descriptor) { return 54 + 18 * static_cast<size_t>(descriptor); }

private:
    void displayDescriptor(int descriptor, uint8_t tag, const std::vector<uint8_t>& text13);
    std::vector<uint8_t> block_;
};

}  // namespace emu

#endif
