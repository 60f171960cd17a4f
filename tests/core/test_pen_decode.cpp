// The pen-report layouts, as tables of literal reports.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "discovery.h"
#include "helpers/pen_packets.h"
#include "pen_decode.h"

namespace {

using dov_test::ExpectUntouched;
using dov_test::FreshPacket;
using dov_test::kHostButtons;

// One row for DecodePenReportOfLength. When written is false, x, y and pressure are ignored and
// the packet must stay as FreshPacket made it.
struct PlainCase {
    const char* name;
    // Chooses the layout and counts the id byte. It is independent of report.size(): the 34-byte
    // rows list only their first nine bytes and rely on the padding in the test for the rest.
    int reportLength;
    std::vector<unsigned char> report;  // id first
    bool written;
    int x, y, pressure;
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

class PlainReport : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainReport, DecodesByReportLength)
{
    const PlainCase& c = GetParam();
    std::vector<unsigned char> report = c.report;
    // The filler is nonzero so that a stray read shows up in a decoded field instead of passing as
    // zero.
    report.resize(64, 0xEE);  // bytes past the layout must not matter
    PenPacket packet = FreshPacket();
    // The decoder gets the body without the id, while the length passed still includes it.
    DecodePenReportOfLength(&packet, report.data() + 1, c.reportLength);

    if (c.written) {
        // A successful decode must leave the buttons alone, so they are compared with the host's
        // value and not with anything in the report.
        EXPECT_EQ(packet.buttons, kHostButtons);
        EXPECT_EQ(packet.x, c.x);
        EXPECT_EQ(packet.y, c.y);
        EXPECT_EQ(packet.pressure, c.pressure);
    } else {
        ExpectUntouched(packet);
    }
}

// Offsets count the id as 0. With length 10, bytes 34 12 give x = 0x1234 = 4660, byte 5 is the
// status and bytes 6-7 the pressure. With length 14, x gains 65536 * (byte 3 + 16 * byte 4), so 13
// 01 gives 19 + 16 = 35; the status moves to byte 9. With length 34, byte 8 holds both high
// nibbles: A5 puts A above x and 5 above y. Status 07 and 0F keep the pressure, while 06, 05 and
// 03, each lacking one of the low three bits, zero it but keep the position.
const PlainCase kPlainCases[] = {
    {"r10_little_endian_fields", 10, {0x00, 0x34, 0x12, 0x78, 0x56, 0x07, 0x00, 0x08, 0x00, 0x00}, true, 4660, 22136, 2048},
    {"r10_status_6_zeroes_pressure_keeps_xy", 10, {0x00, 0x34, 0x12, 0x78, 0x56, 0x06, 0x00, 0x08, 0x00, 0x00}, true, 4660, 22136, 0},
    {"r10_status_F_valid_only_low_bits_tested", 10, {0x00, 0x34, 0x12, 0x78, 0x56, 0x0F, 0xFF, 0xFF, 0x00, 0x00}, true, 4660, 22136, 65535},
    {"r10_report_id_ignored", 10, {0xAB, 0x01, 0x00, 0x02, 0x00, 0x07, 0x03, 0x00, 0x00, 0x00}, true, 1, 2, 3},
    {"r14_high_parts_are_added", 14, {0x00, 0x00, 0x00, 0x13, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00}, true, 35 * 65536, 0, 0},
    {"r14_high_first_term_not_masked", 14, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x20, 0x03, 0x07, 0x34, 0x12, 0x00, 0x00}, true, 0xFFFF + 65536 * (0xFF + 16 * 0xFF), 0x0201 + 65536 * (0x20 + 16 * 3), 0x1234},
    {"r14_status_invalid", 14, {0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x03, 0x34, 0x12, 0x00, 0x00}, true, 16, 32, 0},
    {"r34_pen_point_high_nibbles", 34, {0x00, 0xFF, 0xFF, 0x00, 0x80, 0x07, 0x00, 0x01, 0xA5}, true, 0xAFFFF, 0x58000, 256},
    {"r34_status_invalid", 34, {0x00, 0x01, 0x00, 0x02, 0x00, 0x05, 0xFF, 0x07, 0xF0}, true, 0xF0001, 2, 0},
    {"r16_unknown_layout_writes_nothing", 16, {0x00, 0x34, 0x12, 0x78, 0x56, 0x07, 0x00, 0x08}, false, 0, 0, 0},
    {"r0_unknown_layout_writes_nothing", 0, {0x00, 0x34, 0x12, 0x78, 0x56, 0x07, 0x00, 0x08}, false, 0, 0, 0},
    {"r33_unknown_layout_writes_nothing", 33, {0x00, 0x34, 0x12, 0x78, 0x56, 0x07, 0x00, 0x08}, false, 0, 0, 0},
};

// The case name becomes part of the test name, so it must be unique within the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, PlainReport, ::testing::ValuesIn(kPlainCases),
                         [](const ::testing::TestParamInfo<PlainCase>& info) { return std::string(info.param.name); });

struct LegacyCase {
    const char* name;
    std::vector<unsigned char> report;  // 8 bytes, id first
    int x, y, pressure;
};

void PrintTo(const LegacyCase& c, std::ostream* os) { *os << c.name; }

class LegacyReport : public ::testing::TestWithParam<LegacyCase> {};

// Position words are big-endian: x in bytes 2-3, y in bytes 4-5, pressure in bytes 6-7. Byte 1 has
// no effect, whatever its value.
TEST_P(LegacyReport, DecodesBigEndian)
{
    const LegacyCase& c = GetParam();
    std::vector<unsigned char> report = c.report;
    report.resize(64, 0xEE);
    PenPacket packet = FreshPacket();
    // Unlike the other layouts, this decoder is handed the report with its id still in front.
    DecodeLegacyPenReport(&packet, report.data());
    EXPECT_EQ(packet.buttons, kHostButtons);
    EXPECT_EQ(packet.x, c.x);
    EXPECT_EQ(packet.y, c.y);
    EXPECT_EQ(packet.pressure, c.pressure);
}

// The expected pressures fit the last word divided by 32 and rounded down, so 0x0040 gives 2 and
// 0xFFFF gives 2047. The exception is 0x0020, which gives 0 where the division would give 1.
const LegacyCase kLegacyCases[] = {
    {"pen_lifted_word_0020_is_zero", {0x00, 0x99, 0x12, 0x34, 0x56, 0x78, 0x00, 0x20}, 4660, 22136, 0},
    {"word_001F_is_zero", {0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x1F}, 1, 2, 0},
    {"word_0021_is_one", {0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x21}, 1, 2, 1},
    {"word_0040_is_two", {0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x40}, 1, 2, 2},
    {"word_FFFF_is_2047", {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 65535, 65535, 2047},
    {"no_status_byte_word_0000_is_zero", {0x07, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Layouts, LegacyReport, ::testing::ValuesIn(kLegacyCases),
                         [](const ::testing::TestParamInfo<LegacyCase>& info) { return std::string(info.param.name); });

// DecodePenReport takes the layout from the matched collection's input-report length.
TEST(DecodePenReport, LayoutFollowsInputReportLength)
{
    // The length is global state shared with other tests. The checks below are EXPECT, not ASSERT,
    // so a failure cannot skip the restore at the end.
    const int saved = g_inputReportLength;
    const unsigned char body[13] = {0x00, 0x00, 0x13, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07, 0x02, 0x00, 0x00, 0x00};
    PenPacket packet = FreshPacket();

    g_inputReportLength = 14;
    DecodePenReport(&packet, body);
    EXPECT_EQ(packet.x, 35 * 65536);
    EXPECT_EQ(packet.pressure, 2);

    // Now bytes 13 01 fall in the y field, giving 0x0113. The packet is reused, so the pressure of
    // 2 from the first decode must be actively overwritten with 0.
    g_inputReportLength = 10;  // the same bytes as a 10-byte report: status byte 0x00
    DecodePenReport(&packet, body);
    EXPECT_EQ(packet.x, 0);
    EXPECT_EQ(packet.y, 0x0113);
    EXPECT_EQ(packet.pressure, 0);
    g_inputReportLength = saved;
}

}  // namespace
