// Finding the pad: the match rule, the first status query and what it writes into the row,
// the status-only fallback, and what a failed discovery leaves alone.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "discovery.h"
#include "helpers/core_fixture.h"
#include "helpers/status_query.h"
#include "machine.h"
#include "model_table.h"
#include "pad.h"
#include "pad_connection.h"

namespace {

using dov_test::LogText;
using dov_test::StatusQueryReports;
using emu::Pad;
using emu::PadCollection;
using emu::PadConfig;
using emu::PadKind;

// Logging is on for each test because several of them compare the complete log text, from the
// entry line of GetDeviceStatus to its exit line.
class Discovery : public dov_test::CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        EnableLog(1);
    }
};

// GetDeviceStatus returns 0 when a pad is found and 1 when none is. The product id 0x0107 is the
// one row 7 uses, so only the vendor id is foreign and a match on the product alone would be
// caught here.
TEST_F(Discovery, NoSupportedPadLeavesEverythingAsItWas)
{
    PadConfig stranger;  // a HID device that no row knows
    stranger.vendorId = 0x1234;
    stranger.productId = 0x0107;
    Pad pad(stranger);
    pad.attach();
    // These values are markers that a failed discovery must leave in place.
    g_modelIndex = 9;
    g_inputReportLength = 14;
    g_devicePath = "earlier";

    EXPECT_EQ(GetDeviceStatus(1), 1);
    EXPECT_EQ(LogText(), "  GetDeviceStatus+\n  GetDeviceStatus-, FAIL\n");
    EXPECT_EQ(g_modelIndex, 9);
    EXPECT_EQ(g_inputReportLength, 14);
    EXPECT_EQ(g_devicePath, "earlier");
    EXPECT_TRUE(pad.recordEmpty());
}

struct RefusedCase {
    const char* name;
    std::vector<PadCollection> collections;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedCollections : public Discovery, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCollections, AreNotThePenCollection)
{
    PadConfig config = PadConfig::forRow(7);
    config.collections = GetParam().collections;
    Pad pad(config);
    pad.attach();
    EXPECT_EQ(GetDeviceStatus(1), 1);
    EXPECT_EQ(g_modelIndex, 0);

    // The status-only fallback looks at the current row: while a row of another vendor is
    // current it takes nothing ...
    g_modelIndex = 29;
    EXPECT_EQ(GetDeviceStatus(0), 1);
    EXPECT_EQ(g_modelIndex, 29);
    // ... and while the legacy row of a fresh load is current it takes the pad's row whatever
    // the collection, for status queries only.
    g_modelIndex = 0;
    EXPECT_EQ(GetDeviceStatus(0), 0);
    EXPECT_EQ(g_modelIndex, 7);
    EXPECT_EQ(g_inputReportLength, 10);
    EXPECT_EQ(GetDeviceStatus(1), 1);
    EXPECT_TRUE(pad.recordEmpty()) << pad.describeRecord();
}

// The first three cases each spoil one condition. The last one offers all three spoiled
// collections together: a single collection must meet every condition, and halves from different
// collections must not add up to a match.
const RefusedCase kRefused[] = {
    {"wrong_usage", {PadCollection::wrongUsage()}},
    {"wrong_usage_page", {PadCollection::wrongUsagePage()}},
    {"no_feature_report", {PadCollection::noFeatureReport()}},
    {"all_three", {PadCollection::wrongUsage(), PadCollection::wrongUsagePage(), PadCollection::noFeatureReport()}},
};

// GoogleTest allows only letters, digits and underscores in these suffixes and requires them to be
// unique, which limits the name field of a case.
INSTANTIATE_TEST_SUITE_P(Collections, RefusedCollections, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(Discovery, EveryPadUsagePageIsAccepted)
{
    for (uint16_t page : {0x000D, 0xFF00, 0xFF2C, 0xFFCC}) {
        PadConfig config = PadConfig::forRow(29);
        config.collections = {PadCollection::pen(page)};
        Pad pad(config);
        pad.attach();
        // Resetting the row makes each pass prove its own match. Otherwise 29 would still be there
        // from the pass before.
        g_modelIndex = 0;
        EXPECT_EQ(GetDeviceStatus(0), 0) << page;
        EXPECT_EQ(g_modelIndex, 29) << page;
    }
}

TEST_F(Discovery, PlainPadFirstStatusQuery)
{
    PadConfig config = PadConfig::forRow(7, PadKind::Plain14);
    // The pen collection is put in the middle, so the stored path has to be that of collection 1.
    // Taking the first or last interface of the pad would fail the path check below.
    config.collections = {PadCollection::wrongUsage(), PadCollection::pen(), PadCollection::control()};
    config.maxX = 40000;
    config.maxY = 30000;
    config.maxPressure = 1023;
    Pad pad(config);
    pad.attach();

    EXPECT_EQ(GetDeviceStatus(1), 0);
    // A plain pad does not return the encryption marker, so the "response incorrect" line is part
    // of a normal, successful discovery. It leaves the row's encrypted flag at 0.
    EXPECT_EQ(LogText(),
              "  GetDeviceStatus+\n"
              "VID: 0xD0A1, PID: 0x0107\n"
              "[ OPEN DEVICE ] MAX_X=40000, MAX_Y=30000\n"
              "[ OPEN DEVICE ] MAX_PRESSURE=1024\n"
              " !!! [GetEncryptionType] response incorrect\n"
              "  GetDeviceStatus-, success\n");
    EXPECT_EQ(g_modelIndex, 7);
    EXPECT_EQ(g_inputReportLength, 14);
    EXPECT_EQ(g_devicePath, machine::devicePath(pad.deviceOf(1)));
    EXPECT_EQ(g_statusRead, 1);
    const ModelInfo& row = g_modelTable[7];
    EXPECT_EQ(row.maxX, 40000);
    EXPECT_EQ(row.maxY, 30000);
    EXPECT_EQ(row.maxPressure, 1024);
    EXPECT_EQ(row.encrypted, 0);
    // Taking the reports empties the record, so the recordEmpty check at the end sees only what
    // the second discovery sent.
    EXPECT_EQ(pad.takeHostReports(), StatusQueryReports());
    EXPECT_EQ(g_probeHandle, INVALID_HANDLE_VALUE);
    // Discovery must close every handle it opened, the probe handle included, even when it
    // succeeds.
    EXPECT_EQ(machine::openHandleCount(), 0);

    // Queried once: the next discovery only matches.
    EXPECT_EQ(GetDeviceStatus(0), 0);
    EXPECT_TRUE(pad.recordEmpty()) << pad.describeRecord();
}

// For a row of the legacy vendor 0xD0A0 the match alone settles the status: g_statusRead becomes 1
// with no report sent, and the row keeps its build-time maxima and pressure.
TEST_F(Discovery, LegacyPadIsNeverQueried)
{
    Pad pad(PadConfig::forRow(3));
    pad.attach();
    EXPECT_EQ(GetDeviceStatus(1), 0);
    EXPECT_EQ(LogText(),
              "  GetDeviceStatus+\n"
              "VID: 0xD0A0, PID: 0x0103\n"
              "  GetDeviceStatus-, success\n");
    EXPECT_TRUE(pad.recordEmpty()) << pad.describeRecord();
    EXPECT_EQ(g_statusRead, 1);
    EXPECT_EQ(IsLegacyModel(), 1);
    EXPECT_EQ(IsModelEncrypted(), 0);
    EXPECT_EQ(g_modelTable[3].maxX, 10206);
    EXPECT_EQ(g_modelTable[3].maxY, 7422);
    EXPECT_EQ(g_modelTable[3].maxPressure, 2048);
}

struct PressureCase {
    uint32_t raw;
    int stored;
};

void PrintTo(const PressureCase& c, std::ostream* os) { *os << c.raw << "_to_" << c.stored; }

class PressureRounding : public Discovery, public ::testing::WithParamInterface<PressureCase> {};

// An odd answer goes up by one and an even one stays, so 2047 becomes 2048 and 0 remains 0. The
// case 65535 gives 65536, which no longer fits in 16 bits, so the stored value must be wider than
// the raw one.
TEST_P(PressureRounding, OddAnswersRoundUp)
{
    PadConfig config = PadConfig::forRow(29);
    config.maxPressure = GetParam().raw;
    Pad pad(config);
    pad.attach();
    EXPECT_EQ(GetDeviceStatus(0), 0);
    EXPECT_EQ(g_modelTable[29].maxPressure, GetParam().stored);
    EXPECT_NE(LogText().find("[ OPEN DEVICE ] MAX_PRESSURE=" + std::to_string(GetParam().stored) + "\n"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Answers, PressureRounding,
                         ::testing::Values(PressureCase{2047, 2048}, PressureCase{2048, 2048}, PressureCase{1, 2},
                                           PressureCase{0, 0}, PressureCase{65535, 65536}));

TEST_F(Discovery, ReportLengthFiveCarriesFourByteMaxima)
{
    for (int length : {5, 8}) {
        PadConfig config = PadConfig::forRow(29);
        config.featureReportLength = length;
        // The replies are little-endian. With report length 5, the bytes 88 A9 01 00 give
        // 0x0001A988, or 108936. With length 8, only the first two bytes count, which gives
        // 0xA988, or 43400. The Y reply likewise gives 75536 or 10000.
        config.cannedReplies = {{0x01, 0, {0x88, 0xA9, 0x01, 0x00}}, {0x01, 1, {0x10, 0x27, 0x01, 0x00}}};
        Pad pad(config);
        pad.attach();
        // The flag has to be cleared for the second pass. A set flag would skip the query and
        // leave the maxima of the first length in the row.
        g_statusRead = 0;
        ASSERT_EQ(GetDeviceStatus(0), 0);
        EXPECT_EQ(g_modelTable[29].maxX, length == 5 ? 108936 : 43400) << length;
        EXPECT_EQ(g_modelTable[29].maxY, length == 5 ? 75536 : 10000) << length;
    }
}

// The two maxima are stored together or not at all: X arrives here, but Y fails, so neither
// changes. The pressure and encryption queries still run, and g_statusRead stays 0, which makes
// the next match repeat the whole sequence and not just the failed part.
TEST_F(Discovery, FailedMaximaQueryIsRepeatedAtTheNextMatch)
{
    PadConfig config = PadConfig::forRow(29);
    config.maxPressure = 4095;
    Pad pad(config);
    pad.failGetFeature(0x01, 2);  // the Y exchange of the first query
    pad.attach();

    EXPECT_EQ(GetDeviceStatus(0), 0);
    EXPECT_EQ(LogText(),
              "  GetDeviceStatus+\n"
              "VID: 0xD0A1, PID: 0x011D\n"
              " !!! [ReadFromUSB4] HidD_GetFeature failed\n"
              "[ OPEN DEVICE ] MAX_PRESSURE=4096\n"
              " !!! [GetEncryptionType] response incorrect\n"
              "  GetDeviceStatus-, success\n");
    EXPECT_EQ(g_modelTable[29].maxX, 51700);  // both keep their build-time values
    EXPECT_EQ(g_modelTable[29].maxY, 28600);
    EXPECT_EQ(g_modelTable[29].maxPressure, 4096);
    EXPECT_EQ(g_statusRead, 0);
    EXPECT_EQ(pad.takeHostReports(), StatusQueryReports());

    EXPECT_EQ(GetDeviceStatus(0), 0);  // asks again, and now both maxima arrive
    EXPECT_EQ(pad.takeHostReports(), StatusQueryReports());
    EXPECT_EQ(g_statusRead, 1);
    EXPECT_EQ(g_modelTable[29].maxX, 43400);
}

TEST_F(Discovery, EveryExchangeFailingStillFindsThePad)
{
    PadConfig config = PadConfig::forRow(11);  // encrypting by default
    Pad pad(config);
    pad.failSetFeature(-1);
    pad.attach();
    EXPECT_EQ(GetDeviceStatus(0), 0);
    EXPECT_EQ(g_modelIndex, 11);
    EXPECT_EQ(g_modelTable[11].maxX, 43400);
    EXPECT_EQ(g_modelTable[11].maxPressure, 2048);
    EXPECT_EQ(g_modelTable[11].encrypted, 1);  // no answer changes nothing
    EXPECT_EQ(g_statusRead, 0);
}

struct EncryptionCase {
    const char* name;
    int row;
    PadKind kind;
    emu::Marker marker;
    int encrypted;
    bool answerRefused;  // " !!! [GetEncryptionType] response incorrect" logged
};

void PrintTo(const EncryptionCase& c, std::ostream* os) { *os << c.name; }

class EncryptionAnswer : public Discovery, public ::testing::WithParamInterface<EncryptionCase> {};

TEST_P(EncryptionAnswer, DecidesTheRowsFlag)
{
    PadConfig config = PadConfig::forRow(GetParam().row, GetParam().kind);
    config.getTypeMarker = GetParam().marker;
    Pad pad(config);
    pad.attach();
    EXPECT_EQ(GetDeviceStatus(0), 0);
    EXPECT_EQ(g_modelTable[GetParam().row].encrypted, GetParam().encrypted);
    EXPECT_EQ(IsModelEncrypted(), GetParam().encrypted);
    EXPECT_EQ(LogText().find("[GetEncryptionType] response incorrect") != std::string::npos,
              GetParam().answerRefused);
}

// Only a valid answer changes the flag: a wrong marker leaves the row as it was built.
const EncryptionCase kEncryption[] = {
    {"encrypting_row_right_marker", 11, PadKind::Encrypting, emu::Marker::Auto, 1, false},
    {"encrypting_row_wrong_marker", 11, PadKind::Encrypting, emu::Marker::WrongSecondByte, 1, true},
    {"encrypting_row_zero_marker", 11, PadKind::Encrypting, emu::Marker::Zero, 1, true},
    {"plain_row_answering_as_encrypting", 7, PadKind::Encrypting, emu::Marker::Auto, 1, false},
    {"plain_row_plain_pad", 34, PadKind::Plain34, emu::Marker::Auto, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Answers, EncryptionAnswer, ::testing::ValuesIn(kEncryption),
                         [](const ::testing::TestParamInfo<EncryptionCase>& info) { return std::string(info.param.name); });

TEST_F(Discovery, FirstPadInEnumerationOrderWins)
{
    // The pad with the higher row is attached first on purpose. If discovery walked the table and
    // looked for a pad for each row, row 7 would win; it has to walk the interfaces and look up
    // the row of each.
    Pad first(PadConfig::forRow(29));
    first.attach();
    Pad second(PadConfig::forRow(7));
    second.attach();
    EXPECT_EQ(GetDeviceStatus(1), 0);
    EXPECT_EQ(g_modelIndex, 29);
    const std::string firstPath = machine::devicePath(first.penDevice());
    EXPECT_EQ(g_devicePath, firstPath);
    EXPECT_TRUE(second.recordEmpty());

    // The first pad leaves: the second is found, and forOpen replaces the path at every match.
    first.unplug();
    EXPECT_EQ(GetDeviceStatus(0), 0);
    EXPECT_EQ(g_modelIndex, 7);
    EXPECT_EQ(g_devicePath, firstPath) << "a status query never changes the path";
    EXPECT_TRUE(second.recordEmpty()) << "the status query ran for the first pad already";
    EXPECT_EQ(GetDeviceStatus(1), 0);
    EXPECT_EQ(g_devicePath, machine::devicePath(second.penDevice()));
}

TEST_F(Discovery, InterfaceThatCannotBeOpenedIsSkipped)
{
    Pad first(PadConfig::forRow(29));
    first.attach();
    // Both interfaces of the first pad refuse to open, so nothing of it can match. Discovery must
    // carry on to the next pad instead of ending at the first failure.
    machine::setOpenFails(first.penDevice(), true);
    machine::setOpenFails(first.controlDevice(), true);
    Pad second(PadConfig::forRow(7));
    second.attach();
    EXPECT_EQ(GetDeviceStatus(1), 0);
    EXPECT_EQ(g_modelIndex, 7);
}

// Status-only fallback (taken while the current row is a row of the legacy vendor).
TEST_F(Discovery, LegacyPadWithoutPenCollectionIsPresentForStatusQueries)
{
    PadConfig config = PadConfig::forRow(4);
    config.collections = {PadCollection::noFeatureReport()};
    Pad pad(config);
    pad.attach();
    g_inputReportLength = 34;
    g_devicePath = "earlier";

    EXPECT_EQ(GetDeviceStatus(0), 0);
    EXPECT_EQ(g_modelIndex, 4);
    EXPECT_EQ(g_statusRead, 1);
    EXPECT_EQ(g_inputReportLength, 34);
    EXPECT_EQ(g_devicePath, "earlier");

    EXPECT_EQ(GetDeviceStatus(1), 1);  // but it cannot be opened
    EXPECT_EQ(g_devicePath, "earlier");

    // Not once a row of another vendor is current: the fallback tests the current row.
    g_modelIndex = 7;
    EXPECT_EQ(GetDeviceStatus(0), 1);
    EXPECT_EQ(g_modelIndex, 7);
}

TEST_F(Discovery, RowsPastTheEndMarkerAreNeverMatched)
{
    // Slot 60 lies after the end marker and is a copy of a row that can match, with a product id
    // of its own. Its position is then the only reason for it not to be found.
    g_modelTable[60] = g_modelTable[7];
    g_modelTable[60].pid = 0x0F60;
    PadConfig config = PadConfig::forRow(7);
    config.productId = 0x0F60;
    Pad pad(config);
    pad.attach();
    EXPECT_EQ(GetDeviceStatus(0), 1);
}

TEST_F(Discovery, FullTableIsScannedToItsLastSlot)
{
    // Filling every slot overwrites the end marker too, so the scan has only the table size to
    // stop it. Slot 7 is overwritten on the way, which does no harm because each copy gets its own
    // product id afterwards.
    for (int slot = 0; slot < MODEL_TABLE_SLOTS; ++slot) {
        g_modelTable[slot] = g_modelTable[7];
        g_modelTable[slot].pid = 0x0E00 + slot;
    }
    PadConfig config = PadConfig::forRow(7);
    config.productId = 0x0E00 + MODEL_TABLE_SLOTS - 1;
    Pad pad(config);
    pad.attach();
    EXPECT_EQ(GetDeviceStatus(0), 0);
    EXPECT_EQ(g_modelIndex, MODEL_TABLE_SLOTS - 1);

    PadConfig beyond = PadConfig::forRow(7);
    // This id is one past that of the last slot, so it matches no row. The first pad is unplugged
    // before the query, as it would otherwise still be found.
    beyond.productId = 0x0E00 + MODEL_TABLE_SLOTS;
    pad.unplug();
    Pad other(beyond);
    other.attach();
    EXPECT_EQ(GetDeviceStatus(0), 1);
}

// Both functions read the row at g_modelIndex and need no pad or discovery. Rows 5 and 6 sit on
// either side of the change from legacy to newer models, so an off-by-one in that test would show.
TEST_F(Discovery, ModelQueriesFollowTheCurrentRow)
{
    struct { int row; int legacy; int encrypted; } cases[] = {{0, 1, 0}, {5, 1, 0}, {6, 0, 0}, {11, 0, 1}, {55, 0, 1}, {57, 0, 0}};
    for (const auto& c : cases) {
        g_modelIndex = c.row;
        EXPECT_EQ(IsLegacyModel(), c.legacy) << c.row;
        EXPECT_EQ(IsModelEncrypted(), c.encrypted) << c.row;
    }
}

}  // namespace
