/*
 * Turns the fuzz input into a pad: the Draw functions choose a collection's identity, usage and
 * report lengths, and AttachScripted gives it a handler that answers from a shared Script. Each
 * exchange draws in a fixed order, first the unplugging, then the failure, then any answer, so
 * adding or dropping a draw changes what all later input bytes mean. Feature replies, writes and
 * reads that succeed are recorded in the script's conversation, which the oracles compare with the
 * library's results.
 */
#include "scripted_pad.h"

#include <algorithm>
#include <cstring>

#include "data_channel.h"
#include "model_table.h"

namespace dov_fuzz {

namespace {

// The bytes by which a pad's answers say something: the control reply marker in bytes 1 and 2,
// a data report's id, and the acknowledgement codes in byte 1. An answer may carry one of
// them in place of what the input has there, which spares the fuzzer finding them byte by byte.
struct Hint {
    size_t at;
    uint8_t value;
};
// Each row holds two hints because the control marker spans two bytes; a row that needs one byte
// repeats it, which writes the same value twice.
const Hint kHints[][2] = {
    {{1, CTRL_REPLY_MARKER[0]}, {2, CTRL_REPLY_MARKER[1]}},
    {{2, CTRL_REPLY_MARKER[1]}, {2, CTRL_REPLY_MARKER[1]}},
    {{0, CMD_DATA_ID}, {0, CMD_DATA_ID}},
    {{1, CMD_OK}, {1, CMD_OK}},
    {{1, CMD_CERTIFIED}, {1, CMD_CERTIFIED}},
    {{1, CMD_DATA_ERROR}, {1, CMD_DATA_ERROR}},
};

}  // namespace

size_t Script::fill(uint8_t* buffer, size_t length)
{
    // Of the 13 values this can draw, 0 to 5 pick a row and 6 to 12 leave the answer as the input
    // has it.
    const size_t hint = input_.ConsumeIntegralInRange<size_t>(0, 2 * std::size(kHints));
    const size_t count = input_.ConsumeIntegralInRange<size_t>(0, length);
    // The input may run out before count bytes, so what follows goes by bytes.size(): a hint
    // beyond the delivered bytes is dropped, and the returned length covers all that was written.
    const std::vector<uint8_t> bytes = input_.ConsumeBytes<uint8_t>(count);
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    if (hint < std::size(kHints)) {
        for (const Hint& h : kHints[hint])
            if (h.at < bytes.size()) buffer[h.at] = h.value;
    }
    return bytes.size();
}

void Script::maybeUnplug()
{
    // Without a callback nothing is drawn. With one, an exhausted input draws 0, so each later
    // exchange calls it.
    if (unplug_ && input_.ConsumeIntegralInRange(0, 31) == 0) unplug_();
}

bool ScriptedCollection::setFeature(const uint8_t* report, size_t length)
{
    (void)report;
    (void)length;
    script_->maybeUnplug();
    return !script_->fails();
}

bool ScriptedCollection::getFeature(uint8_t* report, size_t length)
{
    script_->maybeUnplug();
    if (script_->fails()) return false;
    // The whole buffer is recorded below, so bytes the script does not fill must be zero, not what
    // the caller left there.
    std::fill(report, report + length, 0);
    script_->fill(report, length);
    script_->conversation().featureReplies.emplace_back(report, report + length);
    return true;
}

bool ScriptedCollection::writeReport(const uint8_t* report, size_t length)
{
    script_->maybeUnplug();
    if (script_->fails()) return false;
    script_->conversation().writes.push_back({tag_, std::vector<uint8_t>(report, report + length)});
    return true;
}

bool ScriptedCollection::readReport(uint8_t* report, size_t length, size_t* got)
{
    script_->maybeUnplug();
    if (script_->fails()) return false;
    *got = script_->fill(report, length);
    script_->conversation().reads.push_back({tag_, std::vector<uint8_t>(report, report + *got)});
    return true;
}

uint16_t DrawLength(FuzzedDataProvider& input)
{
    static const uint16_t kKnown[] = {0, 1, 2, 4, 5, 8, 10, 14, 17, 33, 34, 64, 257};
    const size_t pick = input.ConsumeIntegralInRange<size_t>(0, std::size(kKnown));
    if (pick < std::size(kKnown)) return kKnown[pick];
    return input.ConsumeIntegralInRange<uint16_t>(0, 4096);
}

void DrawIdentity(FuzzedDataProvider& input, uint16_t* vendorId, uint16_t* productId)
{
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0: {
        const int row = input.ConsumeIntegralInRange(0, MODEL_TABLE_SLOTS - 1);
        *vendorId = static_cast<uint16_t>(g_modelTable[row].vid);
        *productId = static_cast<uint16_t>(g_modelTable[row].pid);
        // A row's product ID must stay with its vendor, so this returns before the product draw
        // that the other cases share.
        return;
    }
    case 1:
        *vendorId = static_cast<uint16_t>(
            CONTROL_CHANNEL_VENDORS[input.ConsumeIntegralInRange(0, CONTROL_CHANNEL_VENDOR_COUNT - 1)]);
        break;
    case 2:
        *vendorId = static_cast<uint16_t>(
            DATA_CHANNEL_VENDORS[input.ConsumeIntegralInRange(0, DATA_CHANNEL_VENDOR_COUNT - 1)]);
        break;
    default:
        *vendorId = input.ConsumeIntegral<uint16_t>();
        break;
    }
    *productId = input.ConsumeIntegral<uint16_t>();
}

uint16_t DrawUsagePage(FuzzedDataProvider& input)
{
    const int pick = input.ConsumeIntegralInRange(0, PAD_USAGE_PAGE_COUNT + 1);
    if (pick < PAD_USAGE_PAGE_COUNT) return PAD_USAGE_PAGES[pick];
    return pick == PAD_USAGE_PAGE_COUNT ? 0 : input.ConsumeIntegral<uint16_t>();
}

machine::HidCollection DrawCollection(FuzzedDataProvider& input)
{
    machine::HidCollection c;
    DrawIdentity(input, &c.vendorId, &c.productId);
    c.usagePage = DrawUsagePage(input);
    const int usage = input.ConsumeIntegralInRange(0, 4);
    c.usage = usage < 4 ? static_cast<uint16_t>(usage) : input.ConsumeIntegral<uint16_t>();
    c.inputReportLength = DrawLength(input);
    c.outputReportLength = DrawLength(input);
    c.featureReportLength = DrawLength(input);
    return c;
}

machine::DeviceId AttachScripted(const machine::HidCollection& collection,
                                 const std::shared_ptr<Script>& script, int tag)
{
    // Handlers share the script, which keeps only a reference to the provider, so the provider
    // must outlive them.
    return machine::attachHid(collection, std::make_shared<ScriptedCollection>(script, tag));
}

}  // namespace dov_fuzz
