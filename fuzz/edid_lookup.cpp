// The monitor EDID lookup over monitors whose registry values have any name, type and length:
// the tables and the serial found must be those of a straightforward reading of the values.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "edid_builder.h"
#include "edid_lookup.h"
#include "fuzz_support.h"
#include "machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Monitor {
    std::vector<machine::RegistryValue> values;
    bool keyFails = false;
};

struct Entry {
    std::string name;
    std::string serial;
};

machine::RegistryValue DrawValue(FuzzedDataProvider& input)
{
    machine::RegistryValue value;
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0: value.name = "EDID"; break;
    // The lower-case name must not match, while the six-character one does: its embedded zero
    // makes it "EDID" to strcmp.
    case 1: value.name = input.ConsumeBool() ? std::string("edid") : std::string("EDID\0x", 6); break;
    case 2: value.name = std::string(input.ConsumeIntegralInRange<size_t>(120, 140), 'E'); break;
    default: value.name = input.ConsumeRandomLengthString(16); break;
    }
    // Expected takes no notice of the type, so the lookup must accept a value of any type.
    value.type = input.ConsumeBool() ? REG_BINARY : input.ConsumeIntegral<DWORD>();
    if (input.ConsumeBool()) {
        // A base block with texts of the input's choosing in descriptors of its choosing.
        emu::EdidBuilder block;
        for (int d = 0; d < 4; ++d) {
            const int kind = input.ConsumeIntegralInRange(0, 3);
            const std::string text = input.ConsumeRandomLengthString(16);
            if (kind == 1) block.name(d, text);
            if (kind == 2) block.serial(d, text);
            if (kind == 3) block.rawText(d, input.ConsumeIntegral<uint8_t>(), Bytes(text.begin(), text.end()));
        }
        const size_t length = input.ConsumeBool() ? emu::EdidBuilder::kBaseBlock
                                                  : input.ConsumeIntegralInRange<size_t>(0, 1100);
        value.data = block.bytes(length);
    } else {
        value.data = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 1100));
    }
    return value;
}

// A descriptor's text runs up to 13 bytes and ends early at a line end or zero; a later
// descriptor of the same kind writes over the start of the earlier one.
void CopyText(std::string& slot, const uint8_t* text)
{
    for (size_t i = 0; i < EDID_TEXT_LENGTH; ++i) {
        if (text[i] == 0x0A || text[i] == 0x0D || text[i] == 0x00) break;
        // Overwriting in place keeps the tail of a longer earlier text: "ABCDE" followed by "XY"
        // gives "XYCDE".
        if (i < slot.size())
            slot[i] = static_cast<char>(text[i]);
        else
            slot.push_back(static_cast<char>(text[i]));
    }
}

Entry Parse(const Bytes& data)
{
    Bytes block(data);
    // Zero-filling makes the fixed offsets readable in a short value: the last text ends at byte
    // 108 + 5 + 12 = 125. Expected passes no more than EDID_VALUE_DATA_BYTES, so nothing is cut.
    block.resize(EDID_VALUE_DATA_BYTES, 0);
    Entry entry;
    // The four 18-byte descriptors are taken in ascending order, which decides whose text is
    // written over. In the first, the tag is byte 57 and the text starts at byte 59. Neither
    // header nor checksum is looked at, so a value of arbitrary bytes still gives an entry,
    // perhaps with empty texts.
    for (size_t offset : {54u, 72u, 90u, 108u}) {
        if (block[offset + 3] == EDID_TAG_MONITOR_NAME) CopyText(entry.name, &block[offset + 5]);
        if (block[offset + 3] == EDID_TAG_MONITOR_SERIAL) CopyText(entry.serial, &block[offset + 5]);
    }
    return entry;
}

// The first value named "EDID" that fits the buffers, for each monitor whose key opens.
std::vector<Entry> Expected(const std::vector<Monitor>& monitors, bool listFails)
{
    std::vector<Entry> entries;
    if (listFails) return entries;
    for (const Monitor& monitor : monitors) {
        // Only recorded entries count towards the limit. Monitors whose key fails or that have no
        // usable value take no place, so an entry's index need not be its monitor's.
        if (entries.size() == MAX_EDID_MONITORS) break;
        if (monitor.keyFails) continue;
        for (const machine::RegistryValue& value : monitor.values) {
            // The name needs room for its terminator, hence the + 1. A value that does not fit is
            // passed over, and a later one of the same monitor may still be taken.
            if (value.name.size() + 1 > EDID_VALUE_NAME_CHARS || value.data.size() > EDID_VALUE_DATA_BYTES) continue;
            if (std::strcmp(value.name.c_str(), "EDID") != 0) continue;
            entries.push_back(Parse(value.data));
            break;
        }
    }
    return entries;
}

void OneInput(FuzzedDataProvider& input)
{
    std::vector<Monitor> monitors(input.ConsumeIntegralInRange<size_t>(0, 20));
    for (Monitor& monitor : monitors) {
        const size_t count = input.ConsumeIntegralInRange<size_t>(0, 4);
        for (size_t i = 0; i < count; ++i) monitor.values.push_back(DrawValue(input));
        // An exhausted input draws 0, so monitors left over when the input ends get a failing key,
        // and the list below fails too.
        monitor.keyFails = input.ConsumeIntegralInRange(0, 7) == 0;
        const int id = machine::attachMonitor(monitor.values);
        if (monitor.keyFails) machine::setMonitorKeyFails(id, true);
    }
    const bool listFails = input.ConsumeIntegralInRange(0, 15) == 0;
    machine::setMonitorListFails(listFails);
    const int baseline = machine::openHandleCount();

    EnumMonitors();
    FUZZ_CHECK(machine::openHandleCount() == baseline, "the lookup left %d handles open",
               machine::openHandleCount() - baseline);
    const std::vector<Entry> expected = Expected(monitors, listFails);
    // The count is settled before the loop uses it to index the library's tables.
    FUZZ_CHECK(g_monitorCount == static_cast<int>(expected.size()), "%d monitors recorded, %zu expected",
               g_monitorCount, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // A zero in the last byte bounds the comparison and the printing below, which read the
        // slots as C strings.
        FUZZ_CHECK(g_monitorNames[i][MONITOR_TEXT_SLOT - 1] == 0 && g_monitorSerials[i][MONITOR_TEXT_SLOT - 1] == 0,
                   "monitor %zu: a text without its terminator", i);
        FUZZ_CHECK(expected[i].name == g_monitorNames[i] && expected[i].serial == g_monitorSerials[i],
                   "monitor %zu: \"%s\" / \"%s\", expected \"%s\" / \"%s\"", i, g_monitorNames[i],
                   g_monitorSerials[i], expected[i].name.c_str(), expected[i].serial.c_str());
    }

    // The lookup by name: one of the recorded names, the pad's monitor name, or anything.
    std::string name = input.ConsumeBool() ? "SQ0105" : input.ConsumeRandomLengthString(16);
    // The test for empty also keeps size() - 1 from wrapping round.
    if (!expected.empty() && input.ConsumeBool())
        name = expected[input.ConsumeIntegralInRange<size_t>(0, expected.size() - 1)].name;
    // The first entry of that name wins when several monitors share it. The comparison goes
    // through c_str() because the lookup is given a C string, which ends at the first zero. A name
    // with no entry leaves this empty, and the lookup must then return an empty string, not null.
    std::string serial;
    for (const Entry& entry : expected)
        if (entry.name == name.c_str()) {
            serial = entry.serial;
            break;
        }
    const char* found = FindMonitorSerial(name.c_str());
    // The null test comes first, since comparing a std::string with a null pointer is undefined.
    FUZZ_CHECK(found != nullptr && serial == found, "serial of \"%s\": \"%s\", expected \"%s\"", name.c_str(),
               found ? found : "(null)", serial.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return dov_fuzz::RunIsolated(data, size, OneInput);
}
