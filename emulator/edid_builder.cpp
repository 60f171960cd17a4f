/*
 * Keeps one 128-byte EDID block in memory and hands out finished copies of it. The constructor
 * fills a complete default block, the chainable setters overwrite a descriptor or a byte in place,
 * and bytes() works out the checksum on a copy, so edits may come in any order and continue after
 * a copy was taken. Descriptor indexes must be 0 to 3, because offsets are computed from them
 * directly.
 */
#include "edid_builder.h"

#include <algorithm>
#include <utility>

namespace emu {

namespace {

const uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// 1280 x 800 at 60 Hz, 71 MHz: a timing whose byte 3 is an ordinary value.
const uint8_t kTiming[18] = {0xBC, 0x1B, 0x00, 0xA0, 0x50, 0x20, 0x17, 0x30, 0x30, 0x20,
                             0x36, 0x00, 0x06, 0x44, 0x21, 0x00, 0x00, 0x1A};

}  // namespace

EdidBuilder::EdidBuilder() : block_(kBaseBlock, 0) {
    std::copy(std::begin(kHeader), std::end(kHeader), block_.begin());
    block_[8] = 0x10;   // manufacturer "DOV", compressed ASCII
    block_[9] = 0xB6;
    block_[10] = 0x05;  // product code
    block_[11] = 0x01;
    block_[18] = 1;     // version 1.4
    block_[19] = 4;
    std::copy(std::begin(kTiming), std::end(kTiming), block_.begin() + descriptorOffset(0));
    for (int d = 1; d < 4; ++d) displayDescriptor(d, 0x10, std::vector<uint8_t>(kTextBytes, 0));
}

EdidBuilder& EdidBuilder::name(int descriptor, const std::string& value) {
    return text(descriptor, kNameTag, value);
}

EdidBuilder& EdidBuilder::serial(int descriptor, const std::string& value) {
    return text(descriptor, kSerialTag, value);
}

EdidBuilder& EdidBuilder::text(int descriptor, uint8_t tag, const std::string& value) {
    std::vector<uint8_t> bytes(value.begin(), value.begin() + std::min(value.size(), kTextBytes));
    // The terminator goes in only when there is room: "ABC" becomes 41 42 43 0A and nine 20s,
    // while a 13-character text has none.
    if (bytes.size() < kTextBytes) bytes.push_back(0x0A);
    bytes.resize(kTextBytes, 0x20);
    displayDescriptor(descriptor, tag, bytes);
    return *this;
}

EdidBuilder& EdidBuilder::rawText(int descriptor, uint8_t tag, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> text13(bytes.begin(), bytes.begin() + std::min(bytes.size(), kTextBytes));
    text13.resize(kTextBytes, 0x20);
    displayDescriptor(descriptor, tag, text13);
    return *this;
}

EdidBuilder& EdidBuilder::timing(int descriptor, uint8_t byte3, const std::vector<uint8_t>& bytes5to17) {
    const size_t at = descriptorOffset(descriptor);
    // The default timing is laid down first, so byte 4 and those of bytes 5 to 17 that the caller
    // leaves out keep usable values. Its non-zero first two bytes keep this a timing even when
    // byte3 equals a text tag such as 0xFC.
    std::copy(std::begin(kTiming), std::end(kTiming), block_.begin() + at);
    block_[at + 3] = byte3;
    std::copy_n(bytes5to17.begin(), std::min(bytes5to17.size(), kTextBytes), block_.begin() + at + 5);
    return *this;
}

EdidBuilder& EdidBuilder::set(size_t offset, uint8_t value) {
    if (offset < block_.size()) block_[offset] = value;
    return *this;
}

std::vector<uint8_t> EdidBuilder::bytes(size_t length) const {
    std::vector<uint8_t> out = block_;
    uint8_t sum = 0;
    // Byte 127 brings the sum of the block to 0 modulo 256: a sum of 0x30 gives 0xD0, and 0 gives
    // 0x100, which the cast turns into 0. A value put there with set() is therefore replaced.
    for (size_t i = 0; i + 1 < kBaseBlock; ++i) sum = static_cast<uint8_t>(sum + out[i]);
    out[kBaseBlock - 1] = static_cast<uint8_t>(0x100 - sum);
    out.resize(length, 0);
    return out;
}

machine::RegistryValue EdidBuilder::value(std::vector<uint8_t> data, const std::string& name) {
    machine::RegistryValue value;
    value.name = name;
    value.type = REG_BINARY;
    value.data = std::move(data);
    return value;
}

void EdidBuilder::displayDescriptor(int descriptor, uint8_t tag, const std::vector<uint8_t>& text13) {
    const size_t at = descriptorOffset(descriptor);
    // Zeros in bytes 0 and 1 mark a display descriptor rather than a timing. Exactly 13 bytes are
    // copied below, so text13 must hold at least that many.
    std::fill_n(block_.begin() + at, 5, 0);
    block_[at + 3] = tag;
    std::copy_n(text13.begin(), kTextBytes, block_.begin() + at + 5);
}

}  // namespace emu
