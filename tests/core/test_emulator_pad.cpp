// The emulated pad on its own, seen through the platform calls a host makes on it: it exposes
// the collections it is configured with, answers the control commands as configured, fails on
// demand, records every feature report exactly and sends pen reports in its layout.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "machine.h"
#include "pad.h"
#include "win32.h"

namespace {

using Bytes = std::vector<uint8_t>;
using emu::FeatureCall;
using emu::Pad;
using emu::PadCollection;
using emu::PadConfig;
using emu::PadKind;

// Fixture that starts each test from a reset emulated machine and collects the handles a test
// opens. Pads are locals of the test bodies, so they are already destroyed when TearDown closes
// the handles. A test that creates its own event adds it to handles_ to have it closed too.
class EmulatorPad : public ::testing::Test {
protected:
    void SetUp() override { machine::reset(); }
    void TearDown() override {
        // Handles are closed before the reset, while the machine state they were opened against is
        // still there.
        for (HANDLE h : handles_) CloseHandle(h);
        machine::reset();
    }

    // Opens one collection the way a host does, by its device path. Both share modes are given
    // because a test may open the same collection again while the first handle is still held until
    // TearDown. A test that wants a read to stay pending passes FILE_FLAG_OVERLAPPED.
    HANDLE open(machine::DeviceId device, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
        HANDLE h = CreateFileA(machine::devicePath(device).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                               nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        handles_.push_back(h);
        return h;
    }

    // The capabilities are copied into a local struct, so the preparsed data can be freed before
    // returning. A failed call is reported as a test failure, and the zeroed struct then makes the
    // caller's comparisons fail too.
    static HIDP_CAPS caps(HANDLE h) {
        HIDP_CAPS c{};
        PHIDP_PREPARSED_DATA data = nullptr;
        EXPECT_TRUE(HidD_GetPreparsedData(h, &data));
        EXPECT_EQ(HidP_GetCaps(data, &c), HIDP_STATUS_SUCCESS);
        HidD_FreePreparsedData(data);
        return c;
    }

    // One exchange as the host library makes it: set the command, then get the answer.
    static bool exchange(HANDLE h, uint8_t command, uint8_t parameter, size_t length, Bytes* reply) {
        Bytes report = Pad::hostReport(command, parameter, length);
        // When the set fails, no get follows, so a failed set leaves no get behind in the pad's
        // record or its failure counting. The reply is written only after both calls succeed.
        if (!HidD_SetFeature(h, report.data(), static_cast<ULONG>(length))) return false;
        Bytes buffer(length, 0);
        // HidD_GetFeature takes the wanted report id from the first byte of the buffer.
        buffer[0] = emu::padcmd::ReportId;
        if (!HidD_GetFeature(h, buffer.data(), static_cast<ULONG>(length))) return false;
        if (reply) *reply = buffer;
        return true;
    }

    std::vector<HANDLE> handles_;
};

// The interfaces in enumeration order, by device path, as SetupAPI lists them.
std::vector<std::string> enumeratedPaths() {
    GUID guid;
    HidD_GetHidGuid(&guid);
    HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    std::vector<std::string> paths;
    SP_DEVICE_INTERFACE_DATA iface{};
    // SetupAPI checks cbSize to know the structure version, so it must be filled in before the
    // first enumeration call.
    iface.cbSize = sizeof iface;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &iface); ++i) {
        DWORD size = 0;
        // This first call has no buffer and is expected to fail; its purpose is to fill in size
        // with the bytes the detail structure and its path need.
        SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &size, nullptr);
        std::vector<char> buffer(size);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
        // cbSize is the size of the fixed structure, not of the allocated buffer, which is longer
        // because the path text runs on past the structure.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, size, nullptr, nullptr))
            paths.push_back(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

TEST_F(EmulatorPad, ExposesItsCollectionsInOrderWithTheirCapabilities) {
    // Row 20 supplies the identifiers checked below: the product id is 0x0100 plus the row, so 20
    // gives 0x0114. The collections that do not fit come first, which shows that the pen and
    // control lookups do not simply take the first entries.
    PadConfig config = PadConfig::forRow(20);
    config.featureReportLength = 64;
    config.collections = {PadCollection::wrongUsage(), PadCollection::wrongUsagePage(),
                          PadCollection::noFeatureReport(), PadCollection::pen(0xFF2C),
                          PadCollection::control(0xFFCC)};
    Pad pad(config);
    pad.attach();

    const std::vector<machine::DeviceId> ids = pad.deviceIds();
    // An assertion that ends the test, because ids[3] and ids[4] are indexed below.
    ASSERT_EQ(ids.size(), 5u);
    std::vector<std::string> expectedPaths;
    for (machine::DeviceId id : ids) expectedPaths.push_back(machine::devicePath(id));
    EXPECT_EQ(enumeratedPaths(), expectedPaths);
    EXPECT_EQ(pad.penDevice(), ids[3]);
    EXPECT_EQ(pad.controlDevice(), ids[4]);

    // The columns follow HIDP_CAPS. Only the pen collection declares an input report, of 10 bytes,
    // and the collection without a feature report shows length 0 while the others show the
    // configured 64.
    struct Expected { USHORT usagePage, usage, input, feature; };
    const Expected expected[] = {
        {0x000D, 2, 0, 64}, {0x0001, 1, 0, 64}, {0x000D, 1, 0, 0}, {0xFF2C, 1, 10, 64}, {0xFFCC, 1, 0, 64}};
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        HANDLE h = open(ids[i]);
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        ASSERT_TRUE(HidD_GetAttributes(h, &attributes));
        EXPECT_EQ(attributes.VendorID, 0xD0A1);
        EXPECT_EQ(attributes.ProductID, 0x0114);
        const HIDP_CAPS c = caps(h);
        EXPECT_EQ(c.UsagePage, expected[i].usagePage);
        EXPECT_EQ(c.Usage, expected[i].usage);
        EXPECT_EQ(c.InputReportByteLength, expected[i].input);
        EXPECT_EQ(c.FeatureReportByteLength, expected[i].feature);
    }
}

TEST_F(EmulatorPad, RowsGiveTheirIdentifiersKindAndDefaultCollections) {
    // The rows are picked so that each vendor id and each of three pad kinds occurs. Legacy has a
    // single collection that also serves as the pen device, with 8-byte input reports; the others
    // have two collections, with 10 bytes for Plain10 and 34 for Encrypting.
    struct Case { int row; uint16_t vid; PadKind kind; size_t collections; uint16_t input; };
    const Case cases[] = {
        {0, 0xD0A0, PadKind::Legacy, 1, 8},        {7, 0xD0A1, PadKind::Plain10, 2, 10},
        {11, 0xD0A1, PadKind::Encrypting, 2, 34}, {34, 0xD0A1, PadKind::Plain10, 2, 10},
        {55, 0xD0A2, PadKind::Encrypting, 2, 34}, {56, 0xD0A3, PadKind::Plain10, 2, 10},
        {57, 0xD0A4, PadKind::Plain10, 2, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        Pad pad(PadConfig::forRow(c.row));
        EXPECT_EQ(pad.config().vendorId, c.vid);
        EXPECT_EQ(pad.config().productId, 0x0100 + c.row);
        EXPECT_EQ(pad.config().kind, c.kind);
        pad.attach();
        EXPECT_EQ(pad.deviceIds().size(), c.collections);
        HANDLE h = open(pad.penDevice());
        EXPECT_EQ(caps(h).InputReportByteLength, c.input);
        // Unplugging at the end of each round removes this row's interfaces before the next pad is
        // attached. The handle stays open until TearDown.
        pad.unplug();
    }
    // A name is looked up to the first row that bears it, and -1 stands for no such row.
    EXPECT_EQ(emu::padrow::firstRowNamed("SQ0107"), 29);
    EXPECT_EQ(emu::padrow::firstRowNamed("enSQ0105"), 11);
    EXPECT_EQ(emu::padrow::firstRowNamed("nothing"), -1);
}

// The control answers, byte for byte, for the configurations that change them.
TEST_F(EmulatorPad, AnswersControlCommandsAsConfigured) {
    struct Case {
        const char* name;
        PadKind kind;
        int length;
        uint32_t maxX;
        emu::Marker setMarker, getMarker;
        uint8_t command, parameter;
        Bytes reply;
    };
    using emu::Marker;
    const Bytes zeros59(59, 0);
    // Numbers follow the report id in little-endian order. 43400 is 0xA988, sent as 88 A9, and
    // 108936 is 0x1A988, sent as 88 A9 01 00 in a 5-byte report. In an 8-byte report only the low
    // 16 bits are sent, so the same 108936 arrives as 43400. Max Y 6A40 is 27200 and max pressure
    // 07FF is 2047.
    const Case cases[] = {
        {"max X in four bytes at length 5", PadKind::Plain10, 5, 43400, Marker::Auto, Marker::Auto,
         0x01, 0, {0x02, 0x88, 0xA9, 0x00, 0x00}},
        {"max X above 16 bits at length 5", PadKind::Plain10, 5, 108936, Marker::Auto, Marker::Auto,
         0x01, 0, {0x02, 0x88, 0xA9, 0x01, 0x00}},
        {"max X cut to 16 bits when longer", PadKind::Plain10, 8, 108936, Marker::Auto, Marker::Auto,
         0x01, 0, {0x02, 0x88, 0xA9, 0, 0, 0, 0, 0}},
        {"max Y", PadKind::Plain10, 5, 43400, Marker::Auto, Marker::Auto, 0x01, 1,
         {0x02, 0x40, 0x6A, 0x00, 0x00}},
        {"max pressure", PadKind::Plain10, 5, 43400, Marker::Auto, Marker::Auto, 0x08, 0,
         {0x02, 0xFF, 0x07, 0x00, 0x00}},
        {"report mode: nothing to say", PadKind::Plain10, 5, 43400, Marker::Auto, Marker::Auto,
         0x10, 1, {0x02, 0, 0, 0, 0}},
        {"encrypting pad sets type with the marker", PadKind::Encrypting, 5, 43400, Marker::Auto,
         Marker::Auto, 0x83, 1, {0x02, 0x5A, 0xA5, 0, 0}},
        {"plain pad has no marker", PadKind::Plain10, 5, 43400, Marker::Auto, Marker::Auto, 0x83, 1,
         {0x02, 0, 0, 0, 0}},
        {"wrong second marker byte", PadKind::Encrypting, 5, 43400, Marker::WrongSecondByte,
         Marker::Auto, 0x83, 1, {0x02, 0x5A, 0x5A, 0, 0}},
        {"wrong first marker byte", PadKind::Encrypting, 5, 43400, Marker::WrongFirstByte,
         Marker::Auto, 0x83, 1, {0x02, 0xA5, 0xA5, 0, 0}},
        {"encryption type with the marker's second byte", PadKind::Encrypting, 5, 43400,
         Marker::Auto, Marker::Auto, 0x86, 0, {0x02, 0x01, 0xA5, 0, 0}},
        {"encryption type, wrong marker", PadKind::Encrypting, 5, 43400, Marker::Auto,
         Marker::WrongSecondByte, 0x86, 0, {0x02, 0x01, 0x5A, 0, 0}},
        {"a one-byte report holds the report id", PadKind::Plain10, 1, 43400, Marker::Auto,
         Marker::Auto, 0x01, 0, {0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh pad per case keeps an earlier command from showing in a later answer: the
        // encryption type cases expect type 1 without having set it.
        PadConfig config;
        config.kind = c.kind;
        config.featureReportLength = c.length;
        config.maxX = c.maxX;
        config.setTypeMarker = c.setMarker;
        config.getTypeMarker = c.getMarker;
        Pad pad(config);
        pad.attach();
        HANDLE h = open(pad.controlDevice());
        Bytes reply;
        // A command report needs three bytes: report id, command and parameter.
        if (c.length >= 3) {
            ASSERT_TRUE(exchange(h, c.command, c.parameter, c.length, &reply));
        } else {
            // Too short for a command byte: the pad still answers with its report id.
            Bytes report(c.length, emu::padcmd::ReportId);
            ASSERT_TRUE(HidD_SetFeature(h, report.data(), c.length));
            // The buffer starts as zero, unlike in exchange(), so the 0x02 compared below has to
            // come from the answer itself.
            reply.assign(c.length, 0);
            ASSERT_TRUE(HidD_GetFeature(h, reply.data(), c.length));
        }
        EXPECT_EQ(reply, c.reply);
        pad.unplug();
    }
}

TEST_F(EmulatorPad, RemembersReportModeAndEncryptionTypeAndAnswersTheLastCommand) {
    Pad pad(PadConfig::forRow(11));
    pad.attach();
    HANDLE h = open(pad.controlDevice());
    // -1 means that no report mode command has arrived yet, which keeps it apart from a mode of 0.
    EXPECT_EQ(pad.reportMode(), -1);
    ASSERT_TRUE(exchange(h, 0x10, 1, 5, nullptr));
    EXPECT_EQ(pad.reportMode(), 1);
    ASSERT_TRUE(exchange(h, 0x83, 3, 5, nullptr));
    EXPECT_EQ(pad.encryptionType(), 3);
    Bytes reply;
    // The type set with 0x83 comes back through 0x86: parameter 3 gives 03 as the first data byte,
    // followed by A5, the second byte of the marker.
    ASSERT_TRUE(exchange(h, 0x86, 0, 5, &reply));
    EXPECT_EQ(reply, (Bytes{0x02, 0x03, 0xA5, 0, 0}));
    // A second GetFeature without a new command answers the same command again.
    Bytes again(5, 0);
    again[0] = 2;
    ASSERT_TRUE(HidD_GetFeature(h, again.data(), 5));
    EXPECT_EQ(again, reply);
}

TEST_F(EmulatorPad, RecordsEveryFeatureReportExactlyAndThenNothingElse) {
    PadConfig config;
    config.featureReportLength = 8;
    config.collections = {PadCollection::pen(), PadCollection::control()};
    Pad pad(config);
    pad.attach();
    // Both collections are opened so that the record can be checked for which one each call came
    // through: index 0 is the pen and index 1 the control collection, as configured above.
    HANDLE pen = open(pad.penDevice());
    HANDLE control = open(pad.controlDevice());
    // A report whose unused bytes are not zero is recorded as it came.
    Bytes odd = {0x02, 0x08, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_TRUE(HidD_SetFeature(pen, odd.data(), 8));
    ASSERT_TRUE(exchange(control, 0x01, 1, 8, nullptr));

    // takeRecord() hands over the entries and empties the record, which is why recordEmpty() holds
    // further down. Three entries are expected: the single set on the pen collection, then the set
    // and the get of one exchange.
    const std::vector<emu::FeatureRecord> record = pad.takeRecord();
    ASSERT_EQ(record.size(), 3u) << pad.describeRecord();
    EXPECT_EQ(record[0].call, FeatureCall::Set);
    EXPECT_EQ(record[0].collection, 0);
    EXPECT_EQ(record[0].bytes, odd);
    EXPECT_EQ(record[1].call, FeatureCall::Set);
    EXPECT_EQ(record[1].collection, 1);
    EXPECT_EQ(record[1].bytes, (Bytes{0x02, 0x01, 0x01, 0, 0, 0, 0, 0}));
    EXPECT_EQ(record[2].call, FeatureCall::Get);
    EXPECT_EQ(record[2].bytes, (Bytes{0x02, 0x40, 0x6A, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(pad.recordEmpty());

    // A report of another length never reaches the pad: the HID layer refuses it.
    Bytes shortReport = Pad::hostReport(0x08, 0, 5);
    EXPECT_FALSE(HidD_SetFeature(control, shortReport.data(), 5));
    EXPECT_TRUE(pad.recordEmpty()) << pad.describeRecord();
}

TEST_F(EmulatorPad, FailsFeatureCallsOnDemand) {
    // A failure names the call, the command with -1 for any, and which matching call fails, with 0
    // for every one. Only matching calls are counted: for the get of 0x01 the second time, the
    // 0x08 in between does not count, so the third step fails and the fourth succeeds again.
    struct Case {
        const char* name;
        emu::FeatureFailure failure;
        // The exchanges made in turn (command codes) and whether each succeeds.
        std::vector<std::pair<uint8_t, bool>> steps;
    };
    const Case cases[] = {
        {"set of one command, every time", {FeatureCall::Set, 0x08, 0},
         {{0x01, true}, {0x08, false}, {0x86, true}, {0x08, false}}},
        {"get of one command, second time only", {FeatureCall::Get, 0x01, 2},
         {{0x01, true}, {0x08, true}, {0x01, false}, {0x01, true}}},
        {"third set of any command", {FeatureCall::Set, -1, 3},
         {{0x01, true}, {0x01, true}, {0x08, false}, {0x86, true}}},
        {"every get", {FeatureCall::Get, -1, 0}, {{0x10, false}, {0x83, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PadConfig config;
        config.failures = {c.failure};
        Pad pad(config);
        pad.attach();
        HANDLE h = open(pad.controlDevice());
        for (const auto& [command, succeeds] : c.steps)
            EXPECT_EQ(exchange(h, command, 0, 5, nullptr), succeeds) << int(command);
        pad.unplug();
    }

    // Failures set at run time, and cleared again.
    Pad pad;
    pad.attach();
    HANDLE h = open(pad.controlDevice());
    // The set still goes through and only the get fails, so the record holds two entries, the
    // second marked as failed and without bytes.
    pad.failGetFeature(0x86);
    EXPECT_FALSE(exchange(h, 0x86, 0, 5, nullptr));
    const std::vector<emu::FeatureRecord> record = pad.takeRecord();
    ASSERT_EQ(record.size(), 2u);
    EXPECT_FALSE(record[0].failed);
    EXPECT_TRUE(record[1].failed);
    EXPECT_TRUE(record[1].bytes.empty());
    pad.clearFailures();
    EXPECT_TRUE(exchange(h, 0x86, 0, 5, nullptr));
}

TEST_F(EmulatorPad, CannedRepliesAndSilentCollections) {
    PadConfig config;
    config.featureReportLength = 5;
    // A canned reply is given per command and parameter, without the report id: these four bytes
    // plus the leading 0x02 fill the 5-byte report.
    config.cannedReplies = {{0x01, 0, {0x88, 0xA9, 0x01, 0x00}}};
    config.collections = {PadCollection::pen(), PadCollection::control()};
    // The pen collection stays openable but does not answer, so the same exchange that works on
    // the control collection fails there.
    config.collections[0].answersControl = false;
    Pad pad(config);
    pad.attach();
    Bytes reply;
    ASSERT_TRUE(exchange(open(pad.controlDevice()), 0x01, 0, 5, &reply));
    EXPECT_EQ(reply, (Bytes{0x02, 0x88, 0xA9, 0x01, 0x00}));
    ASSERT_TRUE(exchange(open(pad.controlDevice()), 0x01, 1, 5, &reply));
    EXPECT_EQ(reply, (Bytes{0x02, 0x40, 0x6A, 0x00, 0x00}));  // parameter 1 is not canned
    EXPECT_FALSE(exchange(open(pad.penDevice()), 0x01, 0, 5, nullptr));
}

// Pen reports in each layout, as the pad sends them.
TEST_F(EmulatorPad, EncodesPenReportsInItsLayout) {
    // A sample is x, y, pressure and status. In the 10-byte layout x 0x1234 goes out as 34 12,
    // then y, the status byte 07, and pressure 2048 (0x0800) as 00 08.
    struct Case {
        const char* name;
        PadKind kind;
        emu::PenSample sample;
        Bytes report;
    };
    // For x 0xAFFFF and y 0x58000 the low 16 bits go out as FF FF and 00 80. The last byte holds
    // both high parts, x in the upper four bits and y in the lower: 0xA and 0x5 give A5. The rest
    // of the 34 bytes is zero.
    Bytes plain34 = {0x02, 0xFF, 0xFF, 0x00, 0x80, 0x07, 0x00, 0x01, 0xA5};
    plain34.resize(34, 0);
    // Legacy pressure sits in the top eleven bits of a big-endian pair: 2 shifted left by 5 is
    // 0040 and 2047 is FFE0. A larger value is limited, not masked, so 4000 also gives FFE0.
    // Pressure 1 is sent as 0021, which keeps it distinct from 0020, the pattern for no pressure.
    const Case cases[] = {
        {"10 bytes", PadKind::Plain10, {0x1234, 0x5678, 2048, 0x07},
         {0x02, 0x34, 0x12, 0x78, 0x56, 0x07, 0x00, 0x08, 0x00, 0x00}},
        {"10 bytes, pressure invalid", PadKind::Plain10, {0x1234, 0x5678, 0, 0x00},
         {0x02, 0x34, 0x12, 0x78, 0x56, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"14 bytes, high part 35 as 3 + 16 * 2", PadKind::Plain14, {0x231234, 0x5678, 2048, 0x07},
         {0x02, 0x34, 0x12, 0x03, 0x02, 0x78, 0x56, 0x00, 0x00, 0x07, 0x00, 0x08, 0x00, 0x00}},
        {"34 bytes, bits 16-19 in the last point byte", PadKind::Plain34, {0xAFFFF, 0x58000, 256, 0x07},
         plain34},
        {"legacy big-endian", PadKind::Legacy, {0x1234, 0x5678, 2, 0x07},
         {0x02, 0x00, 0x12, 0x34, 0x56, 0x78, 0x00, 0x40}},
        {"legacy pressure 1", PadKind::Legacy, {1, 2, 1, 0x07}, {0x02, 0, 0, 1, 0, 2, 0x00, 0x21}},
        {"legacy full pressure", PadKind::Legacy, {1, 2, 2047, 0x07}, {0x02, 0, 0, 1, 0, 2, 0xFF, 0xE0}},
        {"legacy pressure above eleven bits", PadKind::Legacy, {1, 2, 4000, 0x07}, {0x02, 0, 0, 1, 0, 2, 0xFF, 0xE0}},
        {"legacy without pressure", PadKind::Legacy, {1, 2, 500, 0x00}, {0x02, 0, 0, 1, 0, 2, 0x00, 0x20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(emu::encodePenReport(c.kind, 0x02, c.sample), c.report);
    }
}

TEST_F(EmulatorPad, DeliversPenReportsToAPendingOverlappedRead) {
    PadConfig config;
    config.kind = PadKind::Plain10;
    config.inputReportLength = 16;  // declared longer than the layout: reports are padded
    Pad pad(config);
    pad.attach();
    HANDLE h = open(pad.penDevice(), FILE_FLAG_OVERLAPPED);
    // A manual-reset event, initially unsignalled, so it stays signalled after the wait until
    // something resets it.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    handles_.push_back(event);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    uint8_t buffer[260] = {};
    // With no report queued, the overlapped read returns FALSE and ERROR_IO_PENDING. That is the
    // expected start here, not a failure.
    EXPECT_FALSE(ReadFile(h, buffer, 16, nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

    // The returned bytes are the report as sent, 10 bytes of layout padded to the declared 16. 300
    // is 0x012C, 400 is 0x0190 and 1000 is 0x03E8, which gives the low-byte-first pairs compared
    // below.
    const Bytes sent = pad.sendPoint(300, 400, 1000);
    ASSERT_EQ(sent.size(), 16u);
    ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    DWORD bytes = 0;
    ASSERT_TRUE(GetOverlappedResult(h, &overlapped, &bytes, FALSE));
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(Bytes(buffer, buffer + 16), sent);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 8),
              (Bytes{0x02, 0x2C, 0x01, 0x90, 0x01, 0x07, 0xE8, 0x03}));

    // Without a read pending, a stroke waits in the input buffer.
    pad.sendStroke(emu::syntheticStroke(3, 1000, 1000, 100));
    EXPECT_EQ(machine::queuedInputCount(pad.penDevice()), 3u);
    // Feature traffic and pen reports are apart: the record holds none of these.
    EXPECT_TRUE(pad.recordEmpty());
}

TEST_F(EmulatorPad, UnplugRemovesEveryCollectionAndEndsPendingReads) {
    Pad pad;
    pad.attach();
    // The id is kept because the pad is attached again later, and the test then needs the old one
    // for comparison.
    const machine::DeviceId penId = pad.penDevice();
    HANDLE control = open(pad.controlDevice());
    HANDLE pen = open(penId, FILE_FLAG_OVERLAPPED);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    handles_.push_back(event);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    uint8_t buffer[16];
    // The read has to be pending before the unplug, as its ending is what the event reports below.
    ReadFile(pen, buffer, 10, nullptr, &overlapped);

    pad.unplug();
    EXPECT_FALSE(pad.attached());
    EXPECT_TRUE(enumeratedPaths().empty());
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    // Starts at 1 so that the check for 0 proves the call wrote the count.
    DWORD bytes = 1;
    EXPECT_FALSE(GetOverlappedResult(pen, &overlapped, &bytes, FALSE));
    EXPECT_EQ(bytes, 0u);
    // The handle was opened before the unplug and is still held, yet the exchange fails and leaves
    // nothing in the record.
    EXPECT_FALSE(exchange(control, 0x01, 0, 5, nullptr));
    EXPECT_TRUE(pad.recordEmpty());
    pad.sendPoint(1, 2, 3);  // nowhere to go, and harmless
    EXPECT_EQ(machine::queuedInputCount(penId), 0u);

    pad.attach();  // plugged in again: new interfaces
    ASSERT_EQ(pad.deviceIds().size(), 2u);
    EXPECT_NE(pad.penDevice(), penId);
}

TEST_F(EmulatorPad, SyntheticStrokeStaysInRangeTouchesDownAndLifts) {
    // The arguments are the number of samples and the largest x, y and pressure; the limits
    // themselves are allowed values.
    const std::vector<emu::PenSample> stroke = emu::syntheticStroke(20, 43400, 27200, 2048);
    ASSERT_EQ(stroke.size(), 20u);
    for (size_t i = 0; i < stroke.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(stroke[i].x, 0);
        EXPECT_LE(stroke[i].x, 43400);
        EXPECT_GE(stroke[i].y, 0);
        EXPECT_LE(stroke[i].y, 27200);
        EXPECT_LE(stroke[i].pressure, 2048);
        // The last sample is the lift and is checked after the loop, with status and pressure 0.
        // Before it the pen is down, with status 0x07 and a pressure above zero. x grows strictly
        // through to the lift, so no two samples share a position.
        if (i + 1 < stroke.size()) {
            EXPECT_GT(stroke[i].pressure, 0);
            EXPECT_EQ(stroke[i].status, 0x07);
        }
        if (i > 0) EXPECT_GT(stroke[i].x, stroke[i - 1].x);
    }
    EXPECT_EQ(stroke.back().status, 0x00);
    EXPECT_EQ(stroke.back().pressure, 0);
}

TEST_F(EmulatorPad, StreamerAnswersEachPendingReadWithTheNextSample) {
    PadConfig config;
    config.kind = PadKind::Plain34;
    Pad pad(config);
    pad.attach();
    const std::vector<emu::PenSample> stroke = emu::syntheticStroke(3, 1000, 1000, 100);
    HANDLE h = open(pad.penDevice(), FILE_FLAG_OVERLAPPED);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    handles_.push_back(event);
    {
        // The streamer lives in its own scope so that it is gone before the final check on the
        // pad, which outlives it. Five reads on three samples need repeat: they get samples 0, 1,
        // 2, 0, 1, which is the i % 3 below.
        emu::PenStreamer streamer(pad, stroke, /*repeat=*/true);
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            OVERLAPPED overlapped{};
            overlapped.hEvent = event;
            // One manual-reset event serves all rounds, so it is cleared before the next read
            // reuses it.
            ResetEvent(event);
            uint8_t buffer[34] = {};
            ReadFile(h, buffer, 34, nullptr, &overlapped);
            ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
            DWORD bytes = 0;
            ASSERT_TRUE(GetOverlappedResult(h, &overlapped, &bytes, FALSE));
            EXPECT_EQ(Bytes(buffer, buffer + bytes), pad.penReport(stroke[i % 3]));
        }
        // One report for each of the five reads; the streamer does not run ahead and fill the
        // input queue.
        EXPECT_EQ(streamer.delivered(), 5);
    }
    // Stopped: nothing arrives without a read, and nothing is delivered later.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(machine::queuedInputCount(pad.penDevice()), 0u);
}

TEST_F(EmulatorPad, StreamerStopsWhileNoReadIsPendingAndWhenThePadGoes) {
    Pad pad;
    pad.attach();
    {
        // No read is issued in this test, so the count must stay 0 both while the pad is attached
        // and after the unplug. The pad goes while the streamer is still alive, and leaving the
        // scope must then end the streamer without hanging.
        emu::PenStreamer streamer(pad, emu::syntheticStroke(4, 100, 100, 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pad.unplug();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(streamer.delivered(), 0);
    }
    // Reaching this point is part of the result: the streamer was destroyed although its pad had
    // already been unplugged.
    SUCCEED();
}

}  // namespace
