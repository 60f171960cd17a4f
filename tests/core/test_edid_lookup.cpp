// The monitor EDID lookup against emulated monitors: descriptor texts and their terminators,
// the whole-text case-sensitive match, the value walk of each device key, and the limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "edid_builder.h"
#include "edid_lookup.h"
#include "helpers/core_fixture.h"
#include "machine.h"

namespace {

using emu::EdidBuilder;
using machine::RegistryValue;

const bool kResetRegistered = [] {
    dov_test::RegisterStateReset(dov_test::ResetEdidState);
    return true;
}();

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

int Monitor(const std::string& name, const std::string& serial) {
    return machine::attachMonitor({EdidBuilder::value(EdidBuilder().name(1, name).serial(3, serial).bytes())});
}

class EdidLookup : public dov_test::CoreTest {
protected:
    std::string Serial(const char* name) {
        EnumMonitors();
        const char* serial = FindMonitorSerial(name);
        EXPECT_NE(serial, nullptr);
        return serial == nullptr ? "<null>" : serial;
    }
    void TearDown() override {
        // Every device key is closed and the monitor list freed.
        EXPECT_EQ(machine::openHandleCount(), 0);
        dov_test::CoreTest::TearDown();
    }
};

TEST_F(EdidLookup, NothingFoundIsAnEmptyTextNeverNull) {
    EXPECT_STREQ(FindMonitorSerial("SQ0105"), "") << "before any refresh";
    EXPECT_EQ(Serial("SQ0105"), "");
    EXPECT_EQ(g_monitorCount, 0);

    machine::attachMonitor({{"Other", REG_SZ, Text("x")}});
    EXPECT_EQ(Serial("SQ0105"), "") << "a monitor without an EDID value";
    EXPECT_EQ(g_monitorCount, 0);
}

TEST_F(EdidLookup, StandardDescriptorsGiveNameAndSerial) {
    Monitor("DELL", "ABC");
    Monitor("SQ0105", "SN-0042");
    EXPECT_EQ(Serial("SQ0105"), "SN-0042");
    EXPECT_EQ(g_monitorCount, 2);
    EXPECT_STREQ(g_monitorNames[0], "DELL");
    EXPECT_STREQ(g_monitorSerials[0], "ABC");
}

struct TextCase {
    const char* what;
    std::vector<uint8_t> bytes;  // the descriptor's 13 text bytes (padded with 0x20)
    const char* expected;
};

class DescriptorText : public EdidLookup, public ::testing::WithParamInterface<TextCase> {};

TEST_P(DescriptorText, IsTakenUpToItsTerminator) {
    machine::attachMonitor({EdidBuilder::value(
        EdidBuilder().rawText(2, EdidBuilder::kNameTag, GetParam().bytes).bytes())});
    EnumMonitors();
    ASSERT_EQ(g_monitorCount, 1);
    EXPECT_STREQ(g_monitorNames[0], GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DescriptorText,
    ::testing::Values(
        TextCase{"line feed then padding", {'S', 'Q', '0', '1', '0', '5', 0x0A, 0x20, 0x20}, "SQ0105"},
        TextCase{"carriage return", {'S', 'Q', 0x0D, 'X'}, "SQ"},
        TextCase{"zero byte", {'S', 'Q', '0', 0x00, 'X'}, "SQ0"},
        TextCase{"13 characters without terminator", Text("ABCDEFGHIJKLM"), "ABCDEFGHIJKLM"},
        TextCase{"no terminator, padded with spaces", Text("SQ0105"), "SQ0105       "},
        TextCase{"empty", {0x0A}, ""}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

struct MatchCase {
    const char* monitorName;
    bool matches;
};

class NameMatch : public EdidLookup, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(NameMatch, IsWholeTextAndCaseSensitive) {
    Monitor(GetParam().monitorName, "SERIAL");
    EXPECT_EQ(Serial("SQ0105"), GetParam().matches ? "SERIAL" : "") << GetParam().monitorName;
}

INSTANTIATE_TEST_SUITE_P(Names, NameMatch,
                         ::testing::Values(MatchCase{"SQ0105", true}, MatchCase{"SQ01051", false},
                                           MatchCase{"sq0105", false}, MatchCase{"SQ010", false},
                                           MatchCase{" SQ0105", false}));

TEST_F(EdidLookup, FirstOfTwoMonitorsOfOneNameWins) {
    Monitor("SQ0105", "FIRST");
    Monitor("SQ0105", "SECOND");
    EXPECT_EQ(Serial("SQ0105"), "FIRST");
}

TEST_F(EdidLookup, MatchWithoutSerialDescriptorGivesEmptyText) {
    machine::attachMonitor({EdidBuilder::value(EdidBuilder().name(1, "SQ0105").bytes())});
    EXPECT_EQ(Serial("SQ0105"), "");
}

// The second 0xFC text is copied over the start of the first one.
TEST_F(EdidLookup, SecondNameDescriptorOverwritesTheStartOfTheFirst) {
    machine::attachMonitor({EdidBuilder::value(
        EdidBuilder().name(1, "LONGNAME12345").name(2, "AB").serial(3, "S").bytes())});
    EnumMonitors();
    EXPECT_STREQ(g_monitorNames[0], "ABNGNAME12345");
}

// Only byte 3 is looked at: a detailed timing whose byte 3 is 0xFC or 0xFF is read as text.
TEST_F(EdidLookup, TimingDescriptorWithTagByteIsReadAsText) {
    machine::attachMonitor({EdidBuilder::value(EdidBuilder()
                                                   .timing(0, EdidBuilder::kNameTag, Text("SQ0105\n"))
                                                   .timing(1, EdidBuilder::kSerialTag, Text("T1\n"))
                                                   .bytes())});
    EXPECT_EQ(Serial("SQ0105"), "T1");
}

// The capacities are set afresh for every value: a short name or a small value first, and values
// that do not fit the buffers, do not hide a later "EDID".
TEST_F(EdidLookup, ValuesBeforeEdidDoNotHideIt) {
    machine::attachMonitor({
        {"A", REG_DWORD, {1, 0, 0, 0}},
        {std::string(200, 'N'), REG_SZ, Text("long name")},
        {"Big", REG_BINARY, std::vector<uint8_t>(2000, 0xFC)},
        {"edid", REG_BINARY, EdidBuilder().name(1, "WRONG").bytes()},
        EdidBuilder::value(EdidBuilder().name(1, "SQ0105").serial(3, "AFTER").bytes()),
    });
    EXPECT_EQ(Serial("SQ0105"), "AFTER");
    EXPECT_EQ(g_monitorCount, 1);
}

TEST_F(EdidLookup, EdidValueTooLargeForTheBufferLeavesNoSlot) {
    machine::attachMonitor({EdidBuilder::value(EdidBuilder().name(1, "SQ0105").serial(3, "X").bytes(1025))});
    Monitor("SQ0105", "NEXT");
    EXPECT_EQ(Serial("SQ0105"), "NEXT");
    EXPECT_EQ(g_monitorCount, 1);
}

// A value shorter than a base block shows none of the bytes an earlier monitor's value left in
// the buffer.
TEST_F(EdidLookup, ShortValueTakesNoStaleBytes) {
    Monitor("OTHER", "STALE");
    machine::attachMonitor({EdidBuilder::value(EdidBuilder().name(1, "OTHER").serial(3, "STALE").bytes(60))});
    EnumMonitors();
    ASSERT_EQ(g_monitorCount, 2);
    EXPECT_STREQ(g_monitorNames[1], "");
    EXPECT_STREQ(g_monitorSerials[1], "");
}

TEST_F(EdidLookup, SeventeenthMonitorIsNotRecorded) {
    for (int i = 0; i < 16; ++i) Monitor("M" + std::to_string(i), "S" + std::to_string(i));
    Monitor("SQ0105", "LATE");
    EXPECT_EQ(Serial("SQ0105"), "");
    EXPECT_EQ(g_monitorCount, 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(std::string(g_monitorNames[i]), "M" + std::to_string(i));
        EXPECT_EQ(std::string(g_monitorSerials[i]), "S" + std::to_string(i));
    }
}

TEST_F(EdidLookup, MonitorWhoseKeyCannotBeOpenedIsSkipped) {
    const int broken = Monitor("SQ0105", "BROKEN");
    Monitor("SQ0105", "GOOD");
    machine::setMonitorKeyFails(broken, true);
    EXPECT_EQ(Serial("SQ0105"), "GOOD");
    EXPECT_EQ(g_monitorCount, 1);
}

TEST_F(EdidLookup, MonitorListThatCannotBeObtainedFindsNothing) {
    Monitor("SQ0105", "SN");
    machine::setMonitorListFails(true);
    EXPECT_EQ(Serial("SQ0105"), "");
    EXPECT_EQ(g_monitorCount, 0);
}

// Every refresh starts over: a monitor gone since the last one is no longer found, although
// its texts are still in the slots past the count.
TEST_F(EdidLookup, RefreshForgetsMonitorsThatLeft) {
    Monitor("FIRST", "1");
    Monitor("SQ0105", "2");
    ASSERT_EQ(Serial("SQ0105"), "2");
    machine::reset();
    Monitor("FIRST", "1");
    EXPECT_EQ(Serial("SQ0105"), "");
    EXPECT_EQ(g_monitorCount, 1);
}

// A key on which every value fails with an error other than ERROR_MORE_DATA and
// ERROR_NO_MORE_ITEMS (here: a key that is not open) still ends the walk.
TEST_F(EdidLookup, ValueWalkEndsWhenEveryValueFailsUnexpectedly) {
    const HKEY notOpen = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x7FFF0001));
    EXPECT_FALSE(ReadEdidValue(notOpen));
    EXPECT_EQ(g_monitorCount, 0);
}

}  // namespace
