#include "scripted_pad.h"

#include <algorithm>
#include <cstring>

#include "model_table.h"

namespace dov_fuzz {

size_t Script::fill(uint8_t* buffer, size_t length)
{
    const size_t count = input_.ConsumeIntegralInRange<size_t>(0, length);
    const std::vector<uint8_t> bytes = input_.ConsumeBytes<uint8_t>(count);
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    return bytes.size();
}

bool ScriptedCollection::setFeature(const uint8_t* report, size_t length)
{
    (void)report;
    (void)length;
    return !script_->fails();
}

bool ScriptedCollection::getFeature(uint8_t* report, size_t length)
{
    if (script_->fails()) return false;
    std::fill(report, report + length, 0);
    script_->fill(report, length);
    script_->conversation().featureReplies.emplace_back(report, report + length);
    return true;
}

bool ScriptedCollection::writeReport(const uint8_t* report, size_t length)
{
    if (script_->fails()) return false;
    script_->conversation().writes.push_back({tag_, std::vector<uint8_t>(report, report + length)});
    return true;
}

bool ScriptedCollection::readReport(uint8_t* report, size_t length, size_t* got)
{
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
    return machine::attachHid(collection, std::make_shared<ScriptedCollection>(script, tag));
}

}  // namespace dov_fuzz
