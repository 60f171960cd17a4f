// The open, read and close roads through the exports against the emulated pad, with the log
// captured and compared whole for the main roads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "discovery.h"
#include "dov_uruza.h"
#include "helpers/core_fixture.h"
#include "helpers/pen_packets.h"
#include "helpers/status_query.h"
#include "machine.h"
#include "model_table.h"
#include "pad.h"
#include "pad_connection.h"

namespace {

using dov_test::ExpectUntouched;
using dov_test::FileExists;
using dov_test::FreshPacket;
using dov_test::kHostButtons;
using dov_test::LogFilePath;
using dov_test::LogLines;
using dov_test::LogText;
using dov_test::StatusQueryReports;
using emu::Pad;
using emu::PadCollection;
using emu::PadConfig;
using emu::PadKind;
using Bytes = std::vector<uint8_t>;

// Calls the exports against an emulated pad and checks their results, the connection's globals,
// the commands the pad received, its open handles and the log. The usual path is to configure a
// Pad from a model table row, attach it, open, send a point, read it and close. Where getPackets
// has to block, a Reader runs it on another thread, and the test waits until the read is pending
// before it closes, sends or unplugs. The connection lives in globals of the process, so
// PadConnection closes it after each test.
constexpr auto kPrompt = std::chrono::seconds(5);

// getPackets on a thread of its own, so that a test can wait for it with a time limit.
// A reader still waiting when a test ends early is released by closeDevice, so that the
// future's destructor cannot wait for it forever.
struct Reader {
    // Filled in before the read, so that ExpectUntouched can tell whether getPackets wrote to it.
    PenPacket packet = FreshPacket();
    // Declared after packet and therefore destroyed before it. A future from std::async waits for
    // its thread on destruction, and that thread may still be writing to packet.
    std::future<int> result;

    ~Reader()
    {
        // valid() is false before start() and again after get(), and waiting on such a future is
        // undefined. The wait of zero seconds only asks whether the read has finished.
        if (result.valid() && result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            closeDevice();
        }
    }
    void start()
    {
        // Without launch::async the call could be deferred to the first get(), and no read would
        // ever become pending. The lambda keeps this, so a Reader must stay where it is while the
        // read runs.
        result = std::async(std::launch::async, [this] { return getPackets(&packet); });
    }
    // Call it after start() and before get(), which empties the future. A false answer means the
    // read is still blocked after the time limit.
    bool returned() { return result.wait_for(kPrompt) == std::future_status::ready; }
};

// What a successful status query logs for row 7, whose product id is 0x0107. The GetEncryptionType
// line belongs to the success: a plain pad does not give the expected answer to that question, and
// the query goes on.
const char kPlainDiscovery[] =
    "  GetDeviceStatus+\n"
    "VID: 0xD0A1, PID: 0x0107\n"
    "[ OPEN DEVICE ] MAX_X=43400, MAX_Y=27200\n"
    "[ OPEN DEVICE ] MAX_PRESSURE=2048\n"
    " !!! [GetEncryptionType] response incorrect\n"
    "  GetDeviceStatus-, success\n";

// Tests that compare the log piece by piece call newLog, also just to skip what the set-up logged;
// the others compare LogText as a whole.
class PadConnection : public dov_test::CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        EnableLog(1);
    }
    void TearDown() override
    {
        // Locals of the test body are gone by now, the Pad among them, so this close can meet a
        // pad that no longer exists. Its result is not checked.
        closeDevice();  // releases any reader a failed test left waiting
        CoreTest::TearDown();
    }
    // The log as it grew since the last call.
    std::string newLog()
    {
        const std::string text = LogText();
        // substr throws when the start lies beyond the end, so a log that has become shorter gives
        // an empty text instead. With seen_ at 80 and 120 characters logged, the last 40 are
        // returned.
        const std::string fresh = text.substr(seen_ < text.size() ? seen_ : text.size());
        seen_ = text.size();
        return fresh;
    }

private:
    size_t seen_ = 0;
};

// ---- without a pad ----

TEST_F(PadConnection, NoPadOpenFailsAndReadIsRefused)
{
    EXPECT_EQ(openDevice(), 1);
    EXPECT_EQ(LogText(),
              "[ OPEN DEVICE ][+]\n"
              "  GetDeviceStatus+\n"
              "  GetDeviceStatus-, FAIL\n"
              "[ OPEN DEVICE ][-] FAIL!!!\n");
    EXPECT_EQ(g_readHandle.load(), INVALID_HANDLE_VALUE);
    PenPacket packet = FreshPacket();
    // -1 means that there is no connection. An open connection whose read brings nothing answers
    // 0, and hosts rely on the difference to end their loop.
    EXPECT_EQ(getPackets(&packet), -1);
    ExpectUntouched(packet);
}

TEST_F(PadConnection, ReadBeforeAnyOpenIsRefused)
{
    PenPacket packet = FreshPacket();
    EXPECT_EQ(getPackets(&packet), -1);
    ExpectUntouched(packet);
    // The flag is still 0 because only a fresh connection or a reader that leaves sets it to 1.
    // The refused call does not touch it, although the read event exists afterwards.
    EXPECT_EQ(g_readerIdle.load(), 0);  // unchanged
    EXPECT_NE(g_readEvent.load(), nullptr);
}

TEST_F(PadConnection, CloseWithNothingOpen)
{
    // Row 0, a legacy row, is current at load: no report-mode command.
    EXPECT_EQ(closeDevice(), 0);
    EXPECT_EQ(newLog(), "[ CLOSE DEVICE ][+]\n[ CLOSE DEVICE ][-] NONE\n");

    // A plain row made current by a status query gets its ID16 command all the same.
    Pad pad(PadConfig::forRow(7));
    pad.attach();
    // The query makes row 7 current without opening the read handle. The close below therefore has
    // a report mode to restore but no connection to close, hence NONE.
    ASSERT_EQ(GetDeviceStatus(0), 0);
    pad.clearRecord();
    newLog();
    EXPECT_EQ(closeDevice(), 0);
    EXPECT_EQ(newLog(), "[ CLOSE DEVICE ][+]\n  set mouse to ID16\n[ CLOSE DEVICE ][-] NONE\n");
    EXPECT_EQ(pad.takeHostReports(), std::vector<Bytes>{Pad::hostReport(0x10, 0)});
    EXPECT_EQ(g_statusRead, 0);
}

TEST_F(PadConnection, SmallExports)
{
    EXPECT_EQ(getGesture(0, 0, 0), 1);
    EXPECT_EQ(getGesture(-1, 7, 123456), 1);

    EXPECT_EQ(EnableLog(7), 7);
    EXPECT_NE(g_logEnabled.load(), 0);
    EXPECT_EQ(EnableLog(0), 0);
    EXPECT_EQ(g_logEnabled.load(), 0);

    char buffer[16];
    // The filler shows how far the export writes: eight characters and the terminator fill indexes
    // 0 to 8, so index 9 must still be 'x'.
    std::memset(buffer, 'x', sizeof buffer);
    GetSdkLibVersion(buffer);
    EXPECT_STREQ(buffer, "1.0.0.15");
    EXPECT_EQ(buffer[9], 'x');  // exactly 9 bytes
}

TEST_F(PadConnection, DllMainRecordsTheInstanceForEveryReason)
{
    // Kept and put back at the end, because the loop leaves g_moduleHandle pointing into a local
    // array.
    const HINSTANCE loaded = g_moduleHandle;
    int marker[4];
    for (DWORD reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH}) {
        // The four reasons have the values 0 to 3, so each picks its own element. As the addresses
        // differ, a handle left from the previous round would be noticed.
        const HINSTANCE instance = reinterpret_cast<HINSTANCE>(&marker[reason]);
        EXPECT_EQ(DllMain(instance, reason, nullptr), TRUE);
        EXPECT_EQ(g_moduleHandle, instance);
    }
    g_moduleHandle = loaded;
}

// ---- the main roads ----

TEST_F(PadConnection, PlainPadOpenReadClose)
{
    Pad pad(PadConfig::forRow(7));
    pad.attach();

    ASSERT_EQ(openDevice(), 0);
    EXPECT_EQ(g_readerIdle.load(), 1);
    pad.sendPoint(4660, 22136, 2048);
    PenPacket packet = FreshPacket();
    // The result is the length of the input report, 10 bytes for this kind. The point was sent
    // before the call and waits in the queue, so the read need not block.
    EXPECT_EQ(getPackets(&packet), 10);
    EXPECT_EQ(packet.buttons, kHostButtons);
    EXPECT_EQ(packet.x, 4660);
    EXPECT_EQ(packet.y, 22136);
    EXPECT_EQ(packet.pressure, 2048);
    // With the last argument false the pressure does not count: 3 is sent and 0 comes back, while
    // the coordinates pass unchanged.
    pad.sendPoint(1, 2, 3, false);
    EXPECT_EQ(getPackets(&packet), 10);
    EXPECT_EQ(packet.x, 1);
    EXPECT_EQ(packet.y, 2);
    EXPECT_EQ(packet.pressure, 0);
    EXPECT_EQ(closeDevice(), 0);

    EXPECT_EQ(LogText(), std::string("[ OPEN DEVICE ][+]\n") + kPlainDiscovery +
                             "  set mouse to ID2\n"
                             "[ OPEN DEVICE ][-] SUCCESS\n"
                             "[ CLOSE DEVICE ][+]\n"
                             "  set mouse to ID16\n"
                             "[ CLOSE DEVICE ][-] OK\n");
    // Order matters here: first the status query, then report mode 1 from the open, and last mode
    // 0 from the close. The log calls these two modes ID2 and ID16.
    std::vector<Bytes> expected = StatusQueryReports();
    expected.push_back(Pad::hostReport(0x10, 1));
    expected.push_back(Pad::hostReport(0x10, 0));
    EXPECT_EQ(pad.takeHostReports(), expected);
    EXPECT_EQ(pad.reportMode(), 0);
    EXPECT_EQ(machine::openHandleCount(pad.penDevice()), 0);
    EXPECT_EQ(g_readHandle.load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(getPackets(&packet), -1);
}

TEST_F(PadConnection, LegacyPadOpenReadClose)
{
    Pad pad(PadConfig::forRow(2));
    pad.attach();

    ASSERT_EQ(openDevice(), 0);
    pad.sendPoint(0x1234, 0x0567, 2047);
    PenPacket packet = FreshPacket();
    EXPECT_EQ(getPackets(&packet), 8);
    EXPECT_EQ(packet.x, 0x1234);
    EXPECT_EQ(packet.y, 0x0567);
    EXPECT_EQ(packet.pressure, 2047);
    pad.sendPoint(10, 20, 0, false);  // the pen-lifted word
    EXPECT_EQ(getPackets(&packet), 8);
    EXPECT_EQ(packet.pressure, 0);
    EXPECT_EQ(closeDevice(), 0);

    EXPECT_EQ(LogText(),
              "[ OPEN DEVICE ][+]\n"
              "  GetDeviceStatus+\n"
              "VID: 0xD0A0, PID: 0x0102\n"
              "  GetDeviceStatus-, success\n"
              "[ OPEN DEVICE ][-] SUCCESS\n"
              "[ CLOSE DEVICE ][+]\n"
              "[ CLOSE DEVICE ][-] OK\n");
    // A legacy pad receives no command at all: neither the status query's reports nor a
    // report-mode switch at open or close.
    EXPECT_TRUE(pad.recordEmpty()) << pad.describeRecord();
}

// An encrypting pad without the certificate exchange's collections: the open stops at the
// certificate step and leaves the connection open.
TEST_F(PadConnection, EncryptingPadStopsAtTheCertificate)
{
    Pad pad(PadConfig::forRow(11));
    pad.attach();
    // An unusual value, so that the 0x83 command checked below proves that the open passes this
    // global on as it is.
    g_encryptionType = 5;

    EXPECT_EQ(openDevice(), 1);
    const std::vector<std::string> lines = LogLines();
    const std::vector<std::string> head = {
        "[ OPEN DEVICE ][+]\n",
        "  GetDeviceStatus+\n",
        "VID: 0xD0A1, PID: 0x010B\n",
        "[ OPEN DEVICE ] MAX_X=43400, MAX_Y=27200\n",
        "[ OPEN DEVICE ] MAX_PRESSURE=2048\n",
        "  GetDeviceStatus-, success\n",
        "[ OPEN DEVICE ] SDK LIB VERSION: 1.0.0.15\n"};
    ASSERT_GE(lines.size(), head.size() + 1);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
    // The number of failure lines between the head and the last line is left open. The loop stops
    // before the last line, which is checked by itself, and rfind with position 0 tests only
    // whether a line starts with the prefix.
    for (size_t i = head.size(); i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(" !!! [", 0), 0u) << "the certificate step logs only failures: " << lines[i];
    }
    EXPECT_EQ(lines.back(), "[ OPEN DEVICE ] Certificate FAIL!!!\n");

    std::vector<Bytes> expected = StatusQueryReports();
    expected.push_back(Pad::hostReport(0x83, 5));
    EXPECT_EQ(pad.takeHostReports(), expected);
    EXPECT_EQ(g_modelTable[11].encrypted, 1);
    // The open answered 1 and still holds its handle, so a host has to call closeDevice after this
    // failure too.
    EXPECT_EQ(machine::openHandleCount(pad.penDevice()), 1);

    // The connection is open: the reader waits instead of refusing, until closeDevice.
    newLog();
    Reader reader;
    reader.start();
    // Closing before the read is pending could make getPackets find no connection and answer -1
    // instead of the 0 expected below.
    ASSERT_TRUE(machine::waitForPendingRead(pad.penDevice(), 5000));
    EXPECT_EQ(closeDevice(), 0);
    ASSERT_TRUE(reader.returned());
    EXPECT_EQ(reader.result.get(), 0);
    ExpectUntouched(reader.packet);
    EXPECT_EQ(newLog(), "[ CLOSE DEVICE ][+]\n[ CLOSE DEVICE ][-] OK\n");  // no report-mode switch
    EXPECT_TRUE(pad.recordEmpty()) << pad.describeRecord();
}

TEST_F(PadConnection, EncryptingPadRefusingTheType)
{
    PadConfig config = PadConfig::forRow(44);
    // The pad answers the set-type command with a bad marker, so the open ends one step before the
    // certificate.
    config.setTypeMarker = emu::Marker::WrongFirstByte;
    Pad pad(config);
    pad.attach();

    EXPECT_EQ(openDevice(), 1);
    const std::string log = newLog();
    const std::string tail = "[ OPEN DEVICE ] SDK LIB VERSION: 1.0.0.15\n"
                             " !!! [SetEncryptionType] response incorrect\n"
                             "[ OPEN DEVICE ] SetEncryptionType FAIL!!!\n";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
    EXPECT_NE(g_readHandle.load(), INVALID_HANDLE_VALUE);

    // A second open repeats the model's steps on the open connection, without discovery.
    pad.clearRecord();
    EXPECT_EQ(openDevice(), 1);
    EXPECT_EQ(newLog(), "[ OPEN DEVICE ][+]\n" + tail);
    // No status query this time, only the set-type command. It carries 1, the type in force when
    // nothing has set another.
    EXPECT_EQ(pad.takeHostReports(), std::vector<Bytes>{Pad::hostReport(0x83, 1)});
    EXPECT_EQ(machine::openHandleCount(pad.penDevice()), 1);
}

TEST_F(PadConnection, SecondOpenRepeatsOnlyTheModelSteps)
{
    Pad pad(PadConfig::forRow(7));
    pad.attach();
    ASSERT_EQ(openDevice(), 0);
    pad.clearRecord();
    newLog();
    // Planted values that tell the two kinds of open apart: a repeated open must reset the batch
    // index but leave the idle flag alone, since a reader may be inside getPackets at that moment.
    g_batchIndex = 3;
    g_readerIdle = 0;

    EXPECT_EQ(openDevice(), 0);
    EXPECT_EQ(newLog(), "[ OPEN DEVICE ][+]\n  set mouse to ID2\n[ OPEN DEVICE ][-] SUCCESS\n");
    EXPECT_EQ(pad.takeHostReports(), std::vector<Bytes>{Pad::hostReport(0x10, 1)});
    EXPECT_EQ(machine::openHandleCount(pad.penDevice()), 1);
    EXPECT_EQ(g_batchIndex, 0);
    EXPECT_EQ(g_statusRead, 0);
    EXPECT_EQ(g_readerIdle.load(), 0);  // only a fresh connection starts idle
    // Put back by hand, or the closeDevice in TearDown would wait out all its polls for a reader
    // that does not exist.
    g_readerIdle = 1;
}

// A probe handle that discovery left open is closed with the connection.
TEST_F(PadConnection, CloseAlsoClosesALeftoverProbeHandle)
{
    Pad pad(PadConfig::forRow(7));
    pad.attach();
    ASSERT_EQ(openDevice(), 0);
    // Access 0 asks for neither reading nor writing. The handle stands beside the connection's
    // own, which makes the count of two below.
    g_probeHandle = CreateFileA(machine::devicePath(pad.penDevice()).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(g_probeHandle, INVALID_HANDLE_VALUE);
    ASSERT_EQ(machine::openHandleCount(pad.penDevice()), 2);

    EXPECT_EQ(closeDevice(), 0);
    EXPECT_EQ(g_probeHandle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(machine::openHandleCount(pad.penDevice()), 0);
}

// A refused report-mode command is logged by the exchange and changes neither result.
TEST_F(PadConnection, FailedReportModeFailsNeitherOpenNorClose)
{
    Pad pad(PadConfig::forRow(7));
    pad.attach();
    // Only feature report 0x10 fails. The other commands of the status query still work, so
    // discovery logs its usual lines.
    pad.failSetFeature(0x10);

    EXPECT_EQ(openDevice(), 0);
    EXPECT_EQ(newLog(), std::string("[ OPEN DEVICE ][+]\n") + kPlainDiscovery +
                            "  set mouse to ID2\n"
                            " !!! [ReadFromUSB4] HidD_SetFeature failed\n"
                            "[ OPEN DEVICE ][-] SUCCESS\n");
    // The connection is kept after the failed command, so the pad stays in its former report mode
    // while the host can already read.
    EXPECT_NE(g_readHandle.load(), INVALID_HANDLE_VALUE);

    EXPECT_EQ(closeDevice(), 0);
    EXPECT_EQ(newLog(), "[ CLOSE DEVICE ][+]\n"
                        "  set mouse to ID16\n"
                        " !!! [ReadFromUSB4] HidD_SetFeature failed\n"
                        "[ CLOSE DEVICE ][-] OK\n");
    EXPECT_EQ(g_readHandle.load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(machine::openHandleCount(pad.penDevice()), 0);
}

// A reader that never becomes idle holds closeDevice for 300 polls at most; the handle is
// closed all the same. (The flag is cleared by hand: no real reader is needed for the wait.)
TEST_F(PadConnection, CloseGivesUpOnAReaderThatNeverLeaves)
{
    Pad pad(PadConfig::forRow(2));  // legacy: no control reports to wait for
    pad.attach();
    ASSERT_EQ(openDevice(), 0);
    g_readerIdle = 0;
    newLog();

    auto closing = std::async(std::launch::async, [] { return closeDevice(); });
    // The 300 polls of 10 ms take about three seconds, so 20 seconds leave room for a slow
    // machine.
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(closing.get(), 0);
    // The log does not show that the wait ran out: the lines are those of an ordinary close.
    EXPECT_EQ(newLog(), "[ CLOSE DEVICE ][+]\n[ CLOSE DEVICE ][-] OK\n");
    EXPECT_EQ(g_readHandle.load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(machine::openHandleCount(pad.penDevice()), 0);
    EXPECT_EQ(g_readerIdle.load(), 0);  // closeDevice only reads the flag
}

TEST_F(PadConnection, LogSwitchedOffWritesNothing)
{
    // SetUp has switched the log on, so this must come before the first call that logs.
    EnableLog(0);
    Pad pad(PadConfig::forRow(7));
    pad.attach();
    ASSERT_EQ(openDevice(), 0);
    EXPECT_EQ(closeDevice(), 0);
    EXPECT_FALSE(FileExists(LogFilePath()));
}

// One report layout: the sample the pad sends and what getPackets must make of it. result is the
// report's length, which is also what selects the decoder.
struct LayoutCase {
    const char* name;
    int row;
    PadKind kind;
    emu::PenSample sample;
    int result;
    int x, y, pressure;
};

// GoogleTest finds this overload through the argument's type and prints the name when a case
// fails, instead of the bytes of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ReportLayouts : public PadConnection, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ReportLayouts, DecodedThroughGetPackets)
{
    const LayoutCase& c = GetParam();
    Pad pad(PadConfig::forRow(c.row, c.kind));
    pad.attach();
    ASSERT_EQ(openDevice(), 0);
    pad.sendSample(c.sample);
    PenPacket packet = FreshPacket();
    EXPECT_EQ(getPackets(&packet), c.result);
    EXPECT_EQ(packet.buttons, kHostButtons);
    EXPECT_EQ(packet.x, c.x);
    EXPECT_EQ(packet.y, c.y);
    EXPECT_EQ(packet.pressure, c.pressure);
}

// The first two cases differ only in the status, 0x07 against 0x06, and the second loses its
// pressure. The wide values need more than 16 bits: 0x7FFFF takes 19 and 0xAFFFF takes 20. In the
// legacy case 10206 is 0x27DE, and swapped bytes would give 56871.
const LayoutCase kLayouts[] = {
    {"plain10", 7, PadKind::Plain10, {4660, 22136, 2048, 0x07}, 10, 4660, 22136, 2048},
    {"plain10_invalid_pressure", 7, PadKind::Plain10, {4660, 22136, 2048, 0x06}, 10, 4660, 22136, 0},
    {"plain14_wide_coordinates", 29, PadKind::Plain14, {0x7FFFF, 0x4ABCD, 1000, 0x07}, 14, 0x7FFFF, 0x4ABCD, 1000},
    {"plain34_pen_point", 34, PadKind::Plain34, {0xAFFFF, 0x58000, 256, 0x07}, 34, 0xAFFFF, 0x58000, 256},
    {"legacy_big_endian", 0, PadKind::Legacy, {10206, 7422, 1024, 0x07}, 8, 10206, 7422, 1024},
};

// The returned text becomes part of the test's name, so the case names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, ReportLayouts, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// ---- a waiting reader ----

TEST_F(PadConnection, CloseFromAnotherThreadReleasesTheReader)
{
    Pad pad(PadConfig::forRow(7));
    pad.attach();
    ASSERT_EQ(openDevice(), 0);
    newLog();

    Reader reader;
    reader.start();
    ASSERT_TRUE(machine::waitForPendingRead(pad.penDevice(), 5000));
    // The flag is 0 while a reader is inside getPackets, and closeDevice polls it before it closes
    // the handle.
    EXPECT_EQ(g_readerIdle.load(), 0);
    EXPECT_EQ(closeDevice(), 0);
    ASSERT_TRUE(reader.returned());
    // The released read answers 0, not -1. A host's loop ends only with its next call, which finds
    // no connection.
    EXPECT_EQ(reader.result.get(), 0);
    ExpectUntouched(reader.packet);
    EXPECT_EQ(g_readerIdle.load(), 1);
    EXPECT_EQ(newLog(), "[ CLOSE DEVICE ][+]\n  set mouse to ID16\n[ CLOSE DEVICE ][-] OK\n");
    EXPECT_EQ(machine::openHandleCount(pad.penDevice()), 0);
    // A read still pending after the close could complete later and write into a buffer nobody
    // waits on any more.
    EXPECT_EQ(machine::pendingReadCount(pad.penDevice()), 0);

    PenPacket packet = FreshPacket();
    EXPECT_EQ(getPackets(&packet), -1);
    ExpectUntouched(packet);
}

TEST_F(PadConnection, ReportArrivingWhileTheReaderWaits)
{
    Pad pad(PadConfig::forRow(29, PadKind::Plain14));
    pad.attach();
    ASSERT_EQ(openDevice(), 0);
    Reader reader;
    reader.start();
    // Without this wait the point could be queued before the read starts, and the path where a
    // report completes a pending read would go untested.
    ASSERT_TRUE(machine::waitForPendingRead(pad.penDevice(), 5000));
    pad.sendPoint(300000, 200000, 99);
    ASSERT_TRUE(reader.returned());
    EXPECT_EQ(reader.result.get(), 14);
    EXPECT_EQ(reader.packet.x, 300000);
    EXPECT_EQ(reader.packet.y, 200000);
    EXPECT_EQ(reader.packet.pressure, 99);
}

TEST_F(PadConnection, UnplugWhileTheReaderWaits)
{
    Pad pad(PadConfig::forRow(7));
    pad.attach();
    ASSERT_EQ(openDevice(), 0);
    const machine::DeviceId pen = pad.penDevice();

    Reader reader;
    reader.start();
    ASSERT_TRUE(machine::waitForPendingRead(pen, 5000));
    pad.unplug();
    ASSERT_TRUE(reader.returned());
    // An unplugged pad also gives 0, so a loop that waits for -1 keeps running until the host
    // calls closeDevice.
    EXPECT_EQ(reader.result.get(), 0);
    ExpectUntouched(reader.packet);
    EXPECT_EQ(g_readerIdle.load(), 1);

    // The connection is still open; the next read is refused by the gone pad at once.
    Reader again;
    again.start();
    ASSERT_TRUE(again.returned());
    EXPECT_EQ(again.result.get(), 0);
    ExpectUntouched(again.packet);
    EXPECT_EQ(closeDevice(), 0);
    // Closing works without the pad: the handle is given up although the device behind it is gone.
    EXPECT_EQ(g_readHandle.load(), INVALID_HANDLE_VALUE);
}

TEST_F(PadConnection, ReadRefusedAtOnceReturnsAtOnce)
{
    Pad pad(PadConfig::forRow(7));
    pad.attach();
    ASSERT_EQ(openDevice(), 0);
    machine::setReadsFail(pad.penDevice(), true);
    // A report is queued on purpose: the 0 below then comes from the refused read and not from an
    // empty queue.
    pad.sendPoint(1, 2, 3);

    Reader reader;
    reader.start();
    ASSERT_TRUE(reader.returned());
    EXPECT_EQ(reader.result.get(), 0);
    ExpectUntouched(reader.packet);
    EXPECT_EQ(g_readerIdle.load(), 1);
}

// ---- input report lengths the decoders do not know ----

TEST_F(PadConnection, ReportLongerThanTheBufferIsNeverRead)
{
    PadConfig config = PadConfig::forRow(7, PadKind::Plain34);
    // 300 bytes exceed the 260 of the read buffer. The open accepts the length and stores it; the
    // refusal comes in getPackets, before a read is issued.
    config.inputReportLength = 300;
    Pad pad(config);
    pad.attach();
    ASSERT_EQ(openDevice(), 0);
    EXPECT_EQ(g_inputReportLength, 300);
    pad.sendPoint(1, 2, 3);

    Reader reader;
    reader.start();
    ASSERT_TRUE(reader.returned());
    EXPECT_EQ(reader.result.get(), 0);
    ExpectUntouched(reader.packet);
    EXPECT_EQ(machine::queuedInputCount(pad.penDevice()), 1u);  // nothing was taken
    EXPECT_EQ(machine::pendingReadCount(pad.penDevice()), 0);
}

// A report the buffer holds but no layout knows is read and handed back by its length alone.
struct UnknownLengthCase {
    const char* name;
    PadKind kind;
    int inputReportLength;
};

void PrintTo(const UnknownLengthCase& c, std::ostream* os) { *os << c.name; }

class UnknownReportLengths : public PadConnection, public ::testing::WithParamInterface<UnknownLengthCase> {};

TEST_P(UnknownReportLengths, ReturnTheirLengthAndWriteNothing)
{
    const UnknownLengthCase& c = GetParam();
    PadConfig config = PadConfig::forRow(7, c.kind);
    config.inputReportLength = c.inputReportLength;
    Pad pad(config);
    pad.attach();
    ASSERT_EQ(openDevice(), 0);
    pad.sendPoint(1, 2, 3);
    PenPacket packet = FreshPacket();
    // A positive result does not prove that the packet was filled: for such a length it only says
    // how many bytes arrived.
    EXPECT_EQ(getPackets(&packet), c.inputReportLength);
    ExpectUntouched(packet);
}

// 16 lies between the known lengths 14 and 34. 260 is the largest length that is still read, since
// a report may fill the buffer to its last byte.
const UnknownLengthCase kUnknownLengths[] = {
    {"between_the_layouts", PadKind::Plain10, 16},
    {"exactly_the_buffer_size", PadKind::Plain34, 260},
};

INSTANTIATE_TEST_SUITE_P(Lengths, UnknownReportLengths, ::testing::ValuesIn(kUnknownLengths),
                         [](const ::testing::TestParamInfo<UnknownLengthCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- other collections beside the pen-report collection ----

// A legacy-vendor device whose collection fails the pen-report test, beside an opened plain
// pad: a status call must not make the legacy row current under the open connection, or the
// plain pad's samples would be decoded with the legacy layout and the close would skip its
// report-mode switch.
TEST_F(PadConnection, StatusCallBesideAnOpenPadKeepsItsRow)
{
    PadConfig legacy = PadConfig::forRow(2);
    legacy.collections = {PadCollection::noFeatureReport()};
    Pad other(legacy);
    other.attach();  // enumerated first
    Pad pad(PadConfig::forRow(7));
    pad.attach();
    ASSERT_EQ(openDevice(), 0);
    ASSERT_EQ(g_modelIndex, 7);

    int32_t ids[2] = {};
    EXPECT_EQ(getDeviceInfo(8, ids), 8);
    EXPECT_EQ(ids[0], 0xD0A1);
    EXPECT_EQ(ids[1], 0x0107);
    EXPECT_EQ(g_modelIndex, 7);

    pad.sendPoint(1000, 2000, 300);
    PenPacket packet = FreshPacket();
    EXPECT_EQ(getPackets(&packet), 10);
    EXPECT_EQ(packet.x, 1000);
    EXPECT_EQ(packet.y, 2000);
    EXPECT_EQ(packet.pressure, 300);

    pad.clearRecord();
    EXPECT_EQ(closeDevice(), 0);
    EXPECT_EQ(pad.takeHostReports(), std::vector<Bytes>{Pad::hostReport(0x10, 0)});
    EXPECT_EQ(pad.reportMode(), 0);
    EXPECT_TRUE(other.recordEmpty()) << other.describeRecord();
}

// The control collection shares usage, usage page and feature report with the pen-report
// collection but declares no input report: it is never taken for the pen-report collection,
// in whichever order the two are enumerated.
class CollectionOrder : public PadConnection, public ::testing::WithParamInterface<bool> {};

TEST_P(CollectionOrder, PenReportsComeFromThePenCollection)
{
    const bool controlFirst = GetParam();
    PadConfig config = PadConfig::forRow(7);
    config.collections = controlFirst
                             ? std::vector<PadCollection>{PadCollection::control(), PadCollection::pen()}
                             : std::vector<PadCollection>{PadCollection::pen(), PadCollection::control()};
    Pad pad(config);
    pad.attach();

    EXPECT_EQ(GetDeviceStatus(0), 0);
    EXPECT_EQ(g_inputReportLength, 10);
    ASSERT_EQ(openDevice(), 0);
    // Checked before reading: a read on the control collection would wait for ever.
    ASSERT_EQ(g_devicePath, machine::devicePath(pad.penDevice()));
    EXPECT_EQ(g_inputReportLength, 10);
    EXPECT_EQ(machine::openHandleCount(pad.penDevice()), 1);
    EXPECT_EQ(machine::openHandleCount(pad.controlDevice()), 0);

    pad.sendPoint(4660, 22136, 2048);
    PenPacket packet = FreshPacket();
    EXPECT_EQ(getPackets(&packet), 10);
    EXPECT_EQ(packet.x, 4660);
    EXPECT_EQ(packet.y, 22136);
    EXPECT_EQ(packet.pressure, 2048);
}

INSTANTIATE_TEST_SUITE_P(Orders, CollectionOrder, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ControlFirst" : "PenFirst");
                         });

}  // namespace
