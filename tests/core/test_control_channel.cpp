// The control channel: exact reports per command, report lengths the pad declares, failed
// exchanges, the reply marker and which collection is taken.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "discovery.h"
#include "helpers/core_fixture.h"
#include "machine.h"
#include "model_table.h"
#include "pad.h"
#include "pad_connection.h"

namespace {

using dov_test::LogText;
using emu::Pad;
using emu::PadCollection;
using emu::PadConfig;
using Bytes = std::vector<uint8_t>;

// Runs the library's control-channel calls against emulated pads and checks what crosses the wire
// and what is left behind. A test builds a PadConfig, attaches the Pad so that the library can
// enumerate it, calls functions such as GetMaxPressure or SetReportMode, then compares the return
// value, the out-parameters, the pad's record and the log text. Attach order matters, because the
// library picks its interface by enumeration order. Library state is visible through g_ctrlHandle,
// which must be null again after an exchange, and g_featureReportLength, which follows the pad
// that was chosen. The parameterised fixtures below share this set-up and differ in their case
// tables.
class ControlChannel : public dov_test::CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        // Logging goes on after the base set-up, so an empty LogText() means the library had
        // nothing to report, not that its log was off.
        EnableLog(1);
    }
    // A pad of row 7 whose only collection is a control collection with this report length.
    static PadConfig ControlOnly(int featureReportLength)
    {
        PadConfig config = PadConfig::forRow(7);
        config.featureReportLength = featureReportLength;
        // Assigning the list replaces whatever row 7 brought along, so enumeration can find no
        // other collection on this pad.
        config.collections = {PadCollection::control()};
        return config;
    }
};

// Commands have different signatures, so a case holds a plain function without arguments; the Run
// functions below supply arguments and throw away the out values.
struct CommandCase {
    const char* name;
    int (*run)();
    Bytes expected;  // the host reports, 5 bytes each, in order
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on a failure;
// without it the struct would appear as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

int RunSetReportMode2() { return SetReportMode(REPORT_MODE_ID2); }
int RunSetReportMode16() { return SetReportMode(REPORT_MODE_ID16); }
// 5 stands for a value that is neither named mode: it must send parameter 0, the same as
// REPORT_MODE_ID16.
int RunSetReportMode5() { return SetReportMode(5); }
int RunSetEncryptionType() { return SetEncryptionType(0x1F3); }  // the low byte goes out
int RunGetEncryptionType() { unsigned char t = 0; return GetEncryptionType(&t); }
int RunGetMaxPressure() { int p = 0; return GetMaxPressure(&p); }
int RunGetMaxXY() { int x = 0, y = 0; return GetMaxXY(&x, &y); }

// WithParamInterface is mixed in, not TestWithParam, because the fixture already derives from
// GoogleTest's Test and a second copy of that base would be ambiguous.
class ControlCommand : public ControlChannel, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ControlCommand, SendsExactlyItsReports)
{
    PadConfig config = ControlOnly(5);
    // Both type commands return 0 on a wrong marker, so the markers must be right for the common
    // expectation of 1 to hold.
    config.setTypeMarker = emu::Marker::Right;
    config.getTypeMarker = emu::Marker::Right;
    Pad pad(config);
    pad.attach();
    // Taken after attach, so the later comparison measures only what the command itself opened and
    // failed to close.
    const int handles = machine::openHandleCount();

    EXPECT_EQ(GetParam().run(), 1);

    Bytes sent;
    // The reports are joined in sending order, which lets one byte list describe a command that
    // sends two of them.
    for (const Bytes& report : pad.takeHostReports()) sent.insert(sent.end(), report.begin(), report.end());
    EXPECT_EQ(sent, GetParam().expected);
    EXPECT_TRUE(pad.recordEmpty()) << pad.describeRecord();
    // The control collection is closed again after every exchange.
    EXPECT_EQ(g_ctrlHandle, nullptr);
    EXPECT_EQ(machine::openHandleCount(), handles);
    EXPECT_EQ(LogText(), "");
}

// A report starts with 2, then the command, then its parameter, padded with zeros to 5 bytes.
// 0x1F3 loses its high part and goes out as 0xF3. GetMaxXY sends command 0x01 twice, with
// parameter 0 for x and 1 for y, giving 10 bytes.
const CommandCase kCommands[] = {
    {"report_mode_ID2_parameter_1", RunSetReportMode2, {2, 0x10, 1, 0, 0}},
    {"report_mode_ID16_parameter_0", RunSetReportMode16, {2, 0x10, 0, 0, 0}},
    {"report_mode_other_value_parameter_0", RunSetReportMode5, {2, 0x10, 0, 0, 0}},
    {"set_encryption_type_low_byte", RunSetEncryptionType, {2, 0x83, 0xF3, 0, 0}},
    {"get_encryption_type", RunGetEncryptionType, {2, 0x86, 0, 0, 0}},
    {"max_pressure", RunGetMaxPressure, {2, 0x08, 0, 0, 0}},
    {"max_x_then_max_y", RunGetMaxXY, {2, 0x01, 0, 0, 0, 2, 0x01, 1, 0, 0}},
};

// GoogleTest needs unique test names made of letters, digits and underscores, so the case names
// must keep to that.
INSTANTIATE_TEST_SUITE_P(Commands, ControlCommand, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// The buffers follow the length the pad declares; exactly that many bytes go out and come
// back, and the answer bytes 1 to 4 are always there to read (zero when the report is shorter).
class DeclaredLength : public ControlChannel, public ::testing::WithParamInterface<int> {};

TEST_P(DeclaredLength, SizesTheReports)
{
    const int length = GetParam();
    PadConfig config = ControlOnly(length);
    // The two bytes differ, so the result shows which of them arrived: 0x03 is the low one and
    // 0x04 the high one.
    config.maxPressure = 0x0403;
    Pad pad(config);
    pad.attach();

    int pressure = -1;
    const int result = GetMaxPressure(&pressure);

    if (length == 0) {  // nothing can be sent: the exchange fails, nothing is read
        EXPECT_EQ(result, 0);
        EXPECT_EQ(pressure, -1);
        EXPECT_EQ(LogText(), " !!! [ReadFromUSB4] HidD_SetFeature failed\n");
        return;
    }
    ASSERT_EQ(result, 1) << pad.describeRecord();
    // A reply shorter than the answer leaves the buffer's zeros in the bytes it does not hold.
    EXPECT_EQ(pressure, length >= 3 ? 0x0403 : length == 2 ? 0x03 : 0);
    const std::vector<emu::FeatureRecord> record = pad.takeRecord();
    // One record for the command and one for the answer; the assertion stops the test before the
    // indexing below could run past the end.
    ASSERT_EQ(record.size(), 2u);
    Bytes expected(static_cast<size_t>(length), 0);
    const Bytes command = {2, 0x08};
    // Copies as much of the command as fits: length 1 expects {2}, length 5 expects {2, 8, 0, 0,
    // 0}.
    for (size_t i = 0; i < command.size() && i < expected.size(); ++i) expected[i] = command[i];
    EXPECT_EQ(record[0].bytes, expected);
    EXPECT_EQ(record[1].bytes.size(), size_t(length));
    EXPECT_EQ(g_featureReportLength, length);
}

INSTANTIATE_TEST_SUITE_P(Lengths, DeclaredLength, ::testing::Values(0, 1, 2, 5, 6, 64, 4096));

// No pad is attached at all, so each call must fail at opening and leave its out-parameters at
// their starting values.
TEST_F(ControlChannel, NoControlCollection)
{
    int x = -1, y = -1, p = -1;
    unsigned char type = 0x77;
    EXPECT_EQ(GetMaxXY(&x, &y), 0);
    EXPECT_EQ(GetMaxPressure(&p), 0);
    EXPECT_EQ(SetReportMode(REPORT_MODE_ID2), 0);
    EXPECT_EQ(SetEncryptionType(1), 0);
    EXPECT_EQ(GetEncryptionType(&type), 0);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
    EXPECT_EQ(p, -1);
    EXPECT_EQ(type, 0x77);
    std::string expected;
    // GetMaxXY tries two exchanges, one per axis, and the other four calls one each, which makes
    // six lines.
    for (int exchange = 0; exchange < 6; ++exchange) expected += " !!! [ReadFromUSB4] Open USB failed\n";
    EXPECT_EQ(LogText(), expected);
}

TEST_F(ControlChannel, FailedSetOrGetClosesTheChannel)
{
    Pad pad(ControlOnly(5));
    pad.attach();
    const int handles = machine::openHandleCount();
    int pressure = -1;

    pad.failSetFeature(0x08);
    EXPECT_EQ(GetMaxPressure(&pressure), 0);
    // The set failure has to be lifted first, or the second call would stop there again and never
    // reach the failing get.
    pad.clearFailures();
    pad.failGetFeature(0x08);
    EXPECT_EQ(GetMaxPressure(&pressure), 0);

    // The value is not reset between the two calls, so this one check covers both failures.
    EXPECT_EQ(pressure, -1);
    EXPECT_EQ(g_ctrlHandle, nullptr);
    EXPECT_EQ(machine::openHandleCount(), handles);
    EXPECT_EQ(LogText(),
              " !!! [ReadFromUSB4] HidD_SetFeature failed\n"
              " !!! [ReadFromUSB4] HidD_GetFeature failed\n");
}

TEST_F(ControlChannel, MaxYIsAskedWhenMaxXFails)
{
    PadConfig config = ControlOnly(5);
    config.maxX = 111;
    config.maxY = 222;
    Pad pad(config);
    pad.attach();
    // Both queries use command 0x01; with the count of 1 the get for x fails and the one for y
    // goes through.
    pad.failGetFeature(0x01, 1);
    int x = -1, y = -1;
    // The result is 0 although y has been filled in: a failed GetMaxXY may still have written one
    // of its two values.
    EXPECT_EQ(GetMaxXY(&x, &y), 0);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, 222);
    const auto sent = pad.takeHostReports();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], Pad::hostReport(0x01, 1));
}

struct MaximaCase {
    const char* name;
    int featureReportLength;
    Bytes answer;  // reply bytes from byte 1 on
    int expected;
};

void PrintTo(const MaximaCase& c, std::ostream* os) { *os << c.name; }

class MaximaWidth : public ControlChannel, public ::testing::WithParamInterface<MaximaCase> {};

TEST_P(MaximaWidth, FourBytesOnlyAtLengthFive)
{
    Pad pad(ControlOnly(GetParam().featureReportLength));
    // The same canned reply answers the x and the y query, so both must decode to the one expected
    // value.
    pad.addCannedReply({0x01, -1, GetParam().answer});
    pad.attach();
    int x = -1, y = -1;
    ASSERT_EQ(GetMaxXY(&x, &y), 1);
    EXPECT_EQ(x, GetParam().expected);
    EXPECT_EQ(y, GetParam().expected);
}

// The bytes are little-endian: 0x88 + 0xA9 * 256 = 43400, and a third byte of 1 adds 65536 to give
// 108936. The same third byte at length 6, and even 0x7F in the fourth at length 64, must change
// nothing.
const MaximaCase kMaxima[] = {
    {"length5_two_bytes", 5, {0x88, 0xA9, 0x00, 0x00}, 43400},
    {"length5_third_byte_counts", 5, {0x88, 0xA9, 0x01, 0x00}, 108936},
    {"length5_fourth_byte_counts", 5, {0x00, 0x00, 0x00, 0x01}, 0x01000000},
    {"length6_two_bytes_only", 6, {0x88, 0xA9, 0x01, 0x00}, 43400},
    {"length64_two_bytes_only", 64, {0x88, 0xA9, 0x01, 0x7F}, 43400},
};

INSTANTIATE_TEST_SUITE_P(Replies, MaximaWidth, ::testing::ValuesIn(kMaxima),
                         [](const ::testing::TestParamInfo<MaximaCase>& info) { return std::string(info.param.name); });

struct MarkerCase {
    const char* name;
    emu::Marker marker;
    int setResult;
    int getResult;
};

void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class ReplyMarker : public ControlChannel, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(ReplyMarker, IsChecked)
{
    PadConfig config = ControlOnly(5);
    config.encryptionType = 0x37;
    config.setTypeMarker = GetParam().marker;
    config.getTypeMarker = GetParam().marker;
    Pad pad(config);
    pad.attach();

    EXPECT_EQ(SetEncryptionType(0x37), GetParam().setResult);
    // Differs from the pad's 0x37, so a refused reply is seen to leave the caller's variable
    // alone.
    unsigned char type = 0xEE;
    EXPECT_EQ(GetEncryptionType(&type), GetParam().getResult);
    EXPECT_EQ(type, GetParam().getResult ? 0x37 : 0xEE);

    std::string expected;
    // The lines are added in call order, set before get; for WrongFirstByte only the set line is
    // expected.
    if (!GetParam().setResult) expected += " !!! [SetEncryptionType] response incorrect\n";
    if (!GetParam().getResult) expected += " !!! [GetEncryptionType] response incorrect\n";
    EXPECT_EQ(LogText(), expected);
}

// The type query checks only the marker's second byte.
const MarkerCase kMarkers[] = {
    {"right", emu::Marker::Right, 1, 1},
    {"wrong_first_byte", emu::Marker::WrongFirstByte, 0, 1},
    {"wrong_second_byte", emu::Marker::WrongSecondByte, 0, 0},
    {"zero", emu::Marker::Zero, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Markers, ReplyMarker, ::testing::ValuesIn(kMarkers),
                         [](const ::testing::TestParamInfo<MarkerCase>& info) { return std::string(info.param.name); });

TEST_F(ControlChannel, TypeQueryTakesByteOneAsItIs)
{
    Pad pad(ControlOnly(5));
    // The type sits in byte 1, where a marker's first byte would be, so that byte cannot be
    // checked in this query; byte 2 still has to match the marker.
    pad.addCannedReply({0x86, -1, {0xC4, CTRL_REPLY_MARKER[1]}});
    pad.attach();
    unsigned char type = 0;
    EXPECT_EQ(GetEncryptionType(&type), 1);
    EXPECT_EQ(type, 0xC4);
}

// A control collection that answers the type query under another report id than it was asked
// for: with the right marker byte the answer is still no answer, and a plain row stays plain.
class OtherReportIdAnswer : public machine::HidHandler {
public:
    explicit OtherReportIdAnswer(uint8_t reportId) : reportId_(reportId) {}
    bool setFeature(const uint8_t*, size_t) override { return true; }
    bool getFeature(uint8_t* report, size_t length) override
    {
        if (length < 3) return false;
        report[0] = reportId_;
        report[1] = 0x01;
        report[2] = CTRL_REPLY_MARKER[1];
        return true;
    }

private:
    uint8_t reportId_;
};

TEST_F(ControlChannel, TypeAnswerUnderAnotherReportIdIsRefused)
{
    for (const uint8_t reportId : {CTRL_REPORT_ID, static_cast<uint8_t>(CTRL_REPORT_ID + 1)}) {
        machine::reset();
        dov_test::ResetCoreState();
        machine::HidCollection control;
        control.vendorId = 0xD0A1;
        control.productId = 0x0107;  // row 7, a plain model
        control.usagePage = 0xFF00;
        control.usage = 1;
        control.inputReportLength = 10;  // also taken as the pen collection
        control.featureReportLength = 5;
        machine::attachHid(control, std::make_shared<OtherReportIdAnswer>(reportId));

        const bool right = reportId == CTRL_REPORT_ID;
        unsigned char type = 0xEE;
        EXPECT_EQ(GetEncryptionType(&type), right ? 1 : 0) << int(reportId);
        EXPECT_EQ(type, right ? 0x01 : 0xEE) << int(reportId);
        ASSERT_EQ(GetDeviceStatus(0), 0);
        EXPECT_EQ(g_modelTable[7].encrypted, right ? 1 : 0) << int(reportId);
    }
}

// The first interface in enumeration order that passes the test is the control collection:
// the vendor must be a control-channel vendor, usage 1 on a pad usage page; the product ID and
// a feature length of 0 are not looked at.
TEST_F(ControlChannel, FirstQualifyingInterfaceInEnumerationOrder)
{
    PadConfig legacy = PadConfig::forRow(2);  // legacy vendor: not a control vendor
    Pad legacyPad(legacy);
    legacyPad.attach();

    PadConfig refused = PadConfig::forRow(7);
    refused.collections = {PadCollection::wrongUsage(), PadCollection::wrongUsagePage()};
    Pad refusedPad(refused);
    refusedPad.attach();

    PadConfig unknown;  // no row has this product, its vendor has none at all
    unknown.vendorId = emu::padrow::VendorWithoutRow;
    unknown.productId = 0x7777;
    unknown.featureReportLength = 8;
    unknown.collections = {PadCollection::control(0xFFCC)};
    Pad unknownPad(unknown);
    unknownPad.attach();

    // This pad would qualify too, but it is attached after the unknown one and must stay
    // untouched.
    Pad laterPad(ControlOnly(5));
    laterPad.attach();

    EXPECT_EQ(SetReportMode(REPORT_MODE_ID2), 1);
    EXPECT_TRUE(legacyPad.recordEmpty());
    EXPECT_TRUE(refusedPad.recordEmpty());
    EXPECT_TRUE(laterPad.recordEmpty());
    // The report takes the chosen pad's declared length of 8, not the 5 of the later pad.
    EXPECT_EQ(unknownPad.takeHostReports(), std::vector<Bytes>{Pad::hostReport(0x10, 1, 8)});
    EXPECT_EQ(g_featureReportLength, 8);
}

TEST_F(ControlChannel, FeatureLengthZeroIsAcceptedAsControlCollection)
{
    Pad first(ControlOnly(0));
    first.attach();
    Pad second(ControlOnly(5));
    second.attach();
    // A zero length makes the exchange fail, not the selection: the library does not fall back to
    // the second pad, which would have worked.
    EXPECT_EQ(SetReportMode(REPORT_MODE_ID2), 0);
    EXPECT_TRUE(second.recordEmpty());
    EXPECT_EQ(LogText(), " !!! [ReadFromUSB4] HidD_SetFeature failed\n");
}

TEST_F(ControlChannel, InterfaceThatCannotBeOpenedIsSkipped)
{
    Pad first(ControlOnly(5));
    first.attach();
    machine::setOpenFails(first.controlDevice(), true);
    Pad second(ControlOnly(5));
    second.attach();
    // A failed open does not end the search, unlike the failed exchange in the test before.
    EXPECT_EQ(SetReportMode(REPORT_MODE_ID16), 1);
    EXPECT_TRUE(first.recordEmpty());
    EXPECT_EQ(second.takeHostReports().size(), 1u);
}

// Pins the three outcomes a search loop has to tell apart: a usable handle, INVALID_HANDLE_VALUE
// for an interface that exists but cannot be opened, and null for an index outside the list. A
// null check alone would let the second one through.
TEST_F(ControlChannel, OpenHidInterfaceResults)
{
    Pad pad(ControlOnly(5));
    pad.attach();
    Pad other(ControlOnly(5));
    other.attach();
    machine::setOpenFails(other.controlDevice(), true);
    GUID hid;
    HidD_GetHidGuid(&hid);

    HANDLE h = OpenHidInterface(&hid, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Opened for reading and writing: a feature report goes through.
    Bytes report = Pad::hostReport(0x10, 1);
    EXPECT_TRUE(HidD_SetFeature(h, report.data(), static_cast<ULONG>(report.size())));
    // The handle belongs to the caller, who has to close it.
    CloseHandle(h);

    EXPECT_EQ(OpenHidInterface(&hid, 1), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenHidInterface(&hid, 2), nullptr);
    EXPECT_EQ(OpenHidInterface(&hid, -1), nullptr);
}

}  // namespace
