// The data channel against the emulated pad's four data collections: the certificate upload,
// the key message download and the identifier read, byte for byte against the pad's record,
// with every failure's line, the hostile report lengths and the handles after each exchange.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "data_channel.h"
// The pad's side has a header of the same name; the library's comes first on the include path.
#include "emulated_data_channel.h"
#include "helpers/core_fixture.h"
#include "helpers/data_channel_reset.h"
#include "machine.h"

namespace {

using dov_test::LogLines;
using emu::DataChannel;
using emu::DataChannelConfig;
using emu::DataStep;
namespace code = emu::datacode;

// Checks SendCertData, GetPointsKey and GetDeviceUid against an emulated pad that records the
// reports crossing its collections. A test fills a DataChannelConfig, attaches the channel through
// the fixture's pad(), makes the call, and compares the record with a list built by helpers such
// as CertExchange and KeyReport, then the log lines and the open handles. Usage 0 carries
// acknowledgements, 1 commands, 2 data, and 3 is the spare. The library keeps its handles and
// report lengths in globals, so this initialiser registers their reset during static
// initialisation, before a test can run.
const bool kResetRegistered = [] {
    dov_test::RegisterStateReset(dov_test::ResetDataChannelState);
    return true;
}();

// The key exchange must echo the ID found in the pad's acknowledgement, so this value differs from
// the host's own report IDs; a fixed ID in the library would show up as a mismatch.
constexpr uint8_t kPadAckId = 0x5C;

// 7 is odd, so 256 consecutive bytes are all different and a shifted or repeated chunk cannot
// compare equal. Seed 0x31 gives 0x31, 0x38, 0x3F and so on; sums above 255 wrap.
std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + 7 * i);
    return bytes;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    // Room for a space, two hex digits and the terminator, which snprintf also writes.
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, " %02X", b);
        text += byte;
    }
    return text;
}

// One line per report, "host>1: 84 05 00 01" or "pad>0: 5C 01", so a mismatch shows where.
std::string Describe(const DataChannel::Record& r) {
    // The failed flag is part of the text, so a failed report never equals an expected one with
    // the same bytes.
    return std::string(r.fromHost ? "host>" : "pad>") + std::to_string(r.usage) +
           (r.failed ? " FAILED" : "") + ":" + Hex(r.bytes);
}

std::vector<std::string> Describe(const std::vector<DataChannel::Record>& records) {
    std::vector<std::string> lines;
    for (const auto& r : records) lines.push_back(Describe(r));
    return lines;
}

// Host and Pad build records with the failed flag false, so the expected lists describe reports
// that got through.
DataChannel::Record Host(uint16_t usage, std::vector<uint8_t> bytes) {
    return {usage, true, std::move(bytes), false};
}
DataChannel::Record Pad(uint16_t usage, std::vector<uint8_t> bytes) {
    return {usage, false, std::move(bytes), false};
}
DataChannel::Record PadAck(uint8_t code) { return Pad(0, {kPadAckId, code}); }

// Rounds up: chunk 32 gives 8 reports and chunk 20 gives 275 / 20 = 13. It is fixed to 256 bytes
// of data, and chunk must not be 0.
size_t ChunkCount(size_t chunk) { return (256 + chunk - 1) / chunk; }

// The report the host sends for chunk i: 0x99, the data, zeros past its end.
std::vector<uint8_t> CertReport(const std::vector<uint8_t>& data, size_t chunk, size_t i) {
    std::vector<uint8_t> report(1 + chunk, 0);
    report[0] = code::DataId;
    // The second condition stops at the end of the data: with 256 bytes, chunk 20 and i = 12,
    // bytes 240 to 255 are copied and the last four places stay zero.
    for (size_t k = 0; k < chunk && i * chunk + k < data.size(); ++k) report[1 + k] = data[i * chunk + k];
    return report;
}

// The pad's side of a certificate upload of 256 bytes answered CMD_OK up to the chunk `last`,
// which gets `lastCode`.
std::vector<DataChannel::Record> CertExchange(const std::vector<uint8_t>& data, size_t chunk,
                                              size_t last, uint8_t lastCode) {
    std::vector<DataChannel::Record> expected;
    // The library asks for information first at chunk length 32 and at no other tested length.
    // Record indices in the tests depend on this: the start command is record 2 here and record 0
    // otherwise.
    if (chunk == 32) {
        expected.push_back(Host(1, {0x84, 0x05, 0x00, 0x01}));
        std::vector<uint8_t> reply(33, 0);
        reply[0] = code::DataId;
        expected.push_back(Pad(2, reply));
    }
    // The last two bytes hold for 256 bytes of data and for none; the 0x600-byte test spells out
    // its own command.
    expected.push_back(Host(1, {0x84, 0x84, 0x00, 0x80}));
    expected.push_back(PadAck(code::Ok));
    for (size_t i = 0; i < last; ++i) {
        expected.push_back(Host(2, CertReport(data, chunk, i)));
        // Only the final chunk gets lastCode. With last = 0 the loop does not run and lastCode
        // goes unused.
        expected.push_back(PadAck(i + 1 == last ? lastCode : code::Ok));
    }
    return expected;
}

// Owns the emulated channels of a test through unique_ptr, so a reference returned by pad() stays
// valid when a later call makes the vector grow.
class DataChannelTest : public dov_test::CoreTest {
protected:
    DataChannel& pad(uint16_t dataReportLength, DataChannelConfig config = {}) {
        // These two fields are overwritten whatever the caller's config holds; the report length
        // comes from the argument and the acknowledgement ID is the shared one.
        config.dataReportLength = dataReportLength;
        config.ackReportId = kPadAckId;
        channels_.push_back(std::make_unique<DataChannel>(config));
        // Attaching here makes the order of pad() calls the order of attachment, which the tests
        // with several pads rely on.
        channels_.back()->attach();
        return *channels_.back();
    }

    // After every exchange the channel holds nothing: its four handles are 0 and no handle
    // of the machine is left open.
    void ExpectClosed() {
        EXPECT_EQ(g_ackHandle, nullptr);
        EXPECT_EQ(g_cmdHandle, nullptr);
        EXPECT_EQ(g_dataHandle, nullptr);
        EXPECT_EQ(g_spareHandle, nullptr);
        // Compares with zero for the whole machine, so it also catches a handle that was opened
        // but never stored in one of the four globals.
        EXPECT_EQ(machine::openHandleCount(), 0);
    }

    std::vector<std::unique_ptr<DataChannel>> channels_;
};

// ---- the certificate ----

struct ChunkCase {
    // The chunk is the report length less one ID byte, cut to 8 bits: 33 gives 32, 256 gives 255,
    // and 300 gives 299 - 256 = 43.
    uint16_t reportLength;
    size_t chunk;
};

class CertificateByChunk : public DataChannelTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(CertificateByChunk, SendsEveryChunkAndSucceedsOnCertified) {
    const ChunkCase c = GetParam();
    const std::vector<uint8_t> certificate = Pattern(256, 0x31);
    DataChannelConfig config;
    // The pad certifies after the last chunk, so the full series has to be sent before the call
    // can succeed.
    config.verdict = emu::certifyAfterChunk(static_cast<int>(ChunkCount(c.chunk)));
    DataChannel& channel = pad(c.reportLength, config);

    EXPECT_EQ(SendCertData(certificate.data(), 256), 1);

    EXPECT_EQ(Describe(channel.record()),
              Describe(CertExchange(certificate, c.chunk, ChunkCount(c.chunk), code::Certified)));
    // The pad keeps the padding too: chunk 20 leaves 13 * 20 = 260 bytes, more than the 256 of the
    // certificate.
    EXPECT_EQ(channel.receivedCertificate().size(), ChunkCount(c.chunk) * c.chunk);
    EXPECT_TRUE(channel.surprises().empty());
    EXPECT_TRUE(LogLines().empty());
    ExpectClosed();
}

// Get-info only at chunk length 32; 21 and 41 end with a short chunk padded with zeros.
INSTANTIATE_TEST_SUITE_P(Lengths, CertificateByChunk,
                         ::testing::Values(ChunkCase{33, 32}, ChunkCase{17, 16}, ChunkCase{21, 20},
                                           ChunkCase{41, 40}, ChunkCase{2, 1}, ChunkCase{16, 15},
                                           ChunkCase{300, 43}, ChunkCase{256, 255}),
                         [](const auto& info) { return "Report" + std::to_string(info.param.reportLength); });

// Certification ends the upload wherever it comes: after three of the eight chunks, 96 bytes, the
// call returns 1 and sends no more.
TEST_F(DataChannelTest, CertifiedAfterTheThirdChunkEndsTheUpload) {
    const std::vector<uint8_t> certificate = Pattern(256, 0x02);
    DataChannelConfig config;
    config.verdict = emu::certifyAfterChunk(3);
    DataChannel& channel = pad(33, config);

    EXPECT_EQ(SendCertData(certificate.data(), 256), 1);
    EXPECT_EQ(Describe(channel.record()), Describe(CertExchange(certificate, 32, 3, code::Certified)));
    EXPECT_TRUE(LogLines().empty());
    ExpectClosed();
}

TEST_F(DataChannelTest, DataErrorEndsTheUploadInFailure) {
    const std::vector<uint8_t> certificate = Pattern(256, 0x40);
    DataChannelConfig config;
    config.verdict = emu::dataErrorAtChunk(2);
    DataChannel& channel = pad(17, config);

    EXPECT_EQ(SendCertData(certificate.data(), 256), 0);
    // Report length 17 means chunk 16 and no get-info exchange; the record ends with the error to
    // chunk 2, so no third chunk follows.
    EXPECT_EQ(Describe(channel.record()), Describe(CertExchange(certificate, 16, 2, code::DataError)));
    EXPECT_EQ(LogLines(), std::vector<std::string>{" !!! [SendCertData] DATA ERROR\n"});
    ExpectClosed();
}

// Acceptance of all eight chunks is not enough: success depends on the pad answering Certified,
// and running out of data without it is a failure with its own line.
TEST_F(DataChannelTest, AllChunksAnsweredOkIsNotCertified) {
    const std::vector<uint8_t> certificate = Pattern(256, 0x11);
    DataChannelConfig config;
    config.verdict = emu::neverCertify();
    DataChannel& channel = pad(33, config);

    EXPECT_EQ(SendCertData(certificate.data(), 256), 0);
    EXPECT_EQ(Describe(channel.record()), Describe(CertExchange(certificate, 32, 8, code::Ok)));
    EXPECT_EQ(LogLines(), std::vector<std::string>{" !!! [SendCertData] not certified ERROR\n"});
    ExpectClosed();
}

TEST_F(DataChannelTest, ZeroLengthSendsTheStartAndNoChunk) {
    DataChannel& channel = pad(33);
    // Gives the call a valid address even though a length of 0 leaves nothing to read.
    const uint8_t none = 0;

    EXPECT_EQ(SendCertData(&none, 0), 0);
    std::vector<DataChannel::Record> expected = CertExchange({}, 32, 0, code::Ok);
    EXPECT_EQ(Describe(channel.record()), Describe(expected));
    // Index 2, because the get-info command and its reply come first at this report length.
    EXPECT_EQ(channel.record()[2].bytes, (std::vector<uint8_t>{0x84, 0x84, 0x00, 0x80}));
    EXPECT_EQ(LogLines(), std::vector<std::string>{" !!! [SendCertData] not certified ERROR\n"});
    ExpectClosed();
}

TEST_F(DataChannelTest, StartCommandCarriesTheLengthInUnitsOf512) {
    DataChannelConfig config;
    // Certifying at once keeps the exchange short, since the start command alone is of interest.
    config.verdict = emu::certifyAfterChunk(1);
    DataChannel& channel = pad(17, config);
    const std::vector<uint8_t> data = Pattern(0x600, 0x09);

    EXPECT_EQ(SendCertData(data.data(), 0x600), 1);
    // 0x600 is 1536 bytes, or 3 * 512, so the third byte is 3 and the fourth moves from 0x80 to
    // 0x83. Chunk 16 skips get-info, which makes this the first record.
    EXPECT_EQ(channel.record()[0].bytes, (std::vector<uint8_t>{0x84, 0x84, 0x03, 0x83}));
    ExpectClosed();
}

// The last chunk of data that the chunk length does not divide takes only the caller's bytes;
// the rest of the report is zeros (ASan sees any read past the 250 bytes).
TEST_F(DataChannelTest, LastChunkNeverReadsPastTheData) {
    DataChannelConfig config;
    config.verdict = emu::neverCertify();
    DataChannel& channel = pad(33, config);
    // A heap block of exactly 250 bytes, so that the end of the data is also the end of the
    // allocation.
    std::unique_ptr<uint8_t[]> data(new uint8_t[250]);
    const std::vector<uint8_t> pattern = Pattern(250, 0x77);
    std::memcpy(data.get(), pattern.data(), 250);

    EXPECT_EQ(SendCertData(data.get(), 250), 0);
    const auto record = channel.record();
    // Two get-info records, the start command and its acknowledgement, then eight chunks with an
    // answer each: 20 records.
    ASSERT_EQ(record.size(), 4u + 2u * 8u);
    // The record before the final answer is chunk 7. It starts at offset 224, so it holds the 26
    // remaining bytes followed by 6 zeros.
    EXPECT_EQ(record[record.size() - 2].bytes, CertReport(pattern, 32, 7));
    ExpectClosed();
}

TEST_F(DataChannelTest, WrongStartAcknowledgementFails) {
    DataChannelConfig config;
    // Certified is a success code after a data chunk, but the start must be answered with Ok; here
    // it is an error like another wrong code.
    config.writeStartAck = code::Certified;
    DataChannel& channel = pad(33, config);
    const std::vector<uint8_t> certificate = Pattern(256, 0);

    EXPECT_EQ(SendCertData(certificate.data(), 256), 0);
    EXPECT_EQ(Describe(channel.record()).back(), Describe(PadAck(code::Certified)));
    // Get-info pair, start command and refused answer: no data chunk leaves the host.
    EXPECT_EQ(channel.record().size(), 4u);
    EXPECT_EQ(LogLines(), std::vector<std::string>{" !!! [SendCertData] start not CMD_OK\n"});
    ExpectClosed();
}

TEST_F(DataChannelTest, GetInfoReplyWithAnotherIdFails) {
    DataChannelConfig config;
    config.infoReplyId = 0x98;
    DataChannel& channel = pad(33, config);
    const std::vector<uint8_t> certificate = Pattern(256, 0);

    EXPECT_EQ(SendCertData(certificate.data(), 256), 0);
    // The wrong ID is noticed before the start command, so only the get-info pair is on record.
    EXPECT_EQ(channel.record().size(), 2u);
    EXPECT_EQ(LogLines(), std::vector<std::string>{" !!! [SendCertData] Get info wrong ID\n"});
    ExpectClosed();
}

// nth counts from 1 within its own kind of step, so WriteCommand 2 is the second command, however
// many reads lie between.
struct StepFailure {
    DataStep step;
    int nth;
    const char* line;
};

class CertificateStepFails : public DataChannelTest,
                             public ::testing::WithParamInterface<StepFailure> {};

// The expected log is a single line, so the clean-up after a failure must not report anything of
// its own.
TEST_P(CertificateStepFails, LogsItsLineAndClosesTheChannel) {
    DataChannel& channel = pad(33);
    channel.failAt(GetParam().step, GetParam().nth);
    const std::vector<uint8_t> certificate = Pattern(256, 0x50);

    EXPECT_EQ(SendCertData(certificate.data(), 256), 0);
    EXPECT_EQ(LogLines(), std::vector<std::string>{GetParam().line});
    const auto record = channel.record();
    ASSERT_FALSE(record.empty());
    // The failed step must be the last record, which shows that the library gives up instead of
    // retrying or sending a closing report.
    EXPECT_TRUE(record.back().failed) << "nothing crosses after the failed step";
    ExpectClosed();
}

// Counts assume report length 33: WriteCommand 1 is get-info and 2 the start. ReadAck 1 answers
// the start, so ReadAck 3 is the answer to the second chunk.
INSTANTIATE_TEST_SUITE_P(
    Steps, CertificateStepFails,
    ::testing::Values(StepFailure{DataStep::WriteCommand, 1, " !!! [SendCertData] Write Get info failed\n"},
                      StepFailure{DataStep::ReadData, 1, " !!! [SendCertData] Read Get info failed\n"},
                      StepFailure{DataStep::WriteCommand, 2, " !!! [SendCertData] write start failed\n"},
                      StepFailure{DataStep::ReadAck, 1, " !!! [SendCertData] start ack failed\n"},
                      StepFailure{DataStep::WriteData, 4, " !!! [SendCertData] Write data failed\n"},
                      StepFailure{DataStep::ReadAck, 3, " !!! [SendCertData] Read data failed\n"}));

// ---- the key message ----

std::vector<uint8_t> KeyReport(const std::vector<uint8_t>& key, size_t chunk, size_t i) {
    std::vector<uint8_t> report(1 + chunk, 0);
    report[0] = code::DataId;
    // The bound is 256 and not key.size(), so the caller has to pass a full message; the tail of
    // the last report stays zero.
    for (size_t k = 0; k < chunk && i * chunk + k < 256; ++k) report[1 + k] = key[i * chunk + k];
    return report;
}

class KeyByChunk : public DataChannelTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(KeyByChunk, ReceivesTheMessageAndAcknowledgesEveryChunk) {
    const ChunkCase c = GetParam();
    const std::vector<uint8_t> key = Pattern(256, 0xA0);
    DataChannelConfig config;
    config.keyMessage = key;
    DataChannel& channel = pad(c.reportLength, config);
    // 64 guard bytes follow the message. At chunk 20 the pad sends 13 * 20 = 260 bytes, so copying
    // the last chunk whole would overwrite the first four of them.
    std::vector<uint8_t> destination(256 + 64, 0xEE);

    EXPECT_EQ(GetPointsKey(destination.data()), 1);

    EXPECT_EQ(std::vector<uint8_t>(destination.begin(), destination.begin() + 256), key);
    EXPECT_EQ(std::vector<uint8_t>(destination.begin() + 256, destination.end()),
              std::vector<uint8_t>(64, 0xEE))
        << "nothing is written past the 256 bytes";

    std::vector<DataChannel::Record> expected = {Host(1, {0x84, 0x85, 0x00, 0x81}), PadAck(code::Ok)};
    const size_t reports = ChunkCount(c.chunk);
    for (size_t i = 0; i < reports; ++i) {
        expected.push_back(Pad(2, KeyReport(key, c.chunk, i)));
        // The host's acknowledgement repeats byte 0 of the pad's CMD_OK.
        expected.push_back(Host(0, {kPadAckId, i + 1 < reports ? code::AckMore : code::AckLast}));
    }
    EXPECT_EQ(Describe(channel.record()), Describe(expected));
    EXPECT_TRUE(channel.surprises().empty());
    EXPECT_TRUE(LogLines().empty());
    ExpectClosed();
}

// 8, 16, 13 and 7 reports; of 21- and 41-byte reports the last contributes only 16 bytes.
// The largest chunk, 255, fills the report buffers to their last byte.
INSTANTIATE_TEST_SUITE_P(Lengths, KeyByChunk,
                         ::testing::Values(ChunkCase{33, 32}, ChunkCase{17, 16}, ChunkCase{21, 20},
                                           ChunkCase{41, 40}, ChunkCase{2, 1}, ChunkCase{16, 15},
                                           ChunkCase{256, 255}),
                         [](const auto& info) { return "Report" + std::to_string(info.param.reportLength); });

TEST_F(DataChannelTest, KeyAcknowledgementCountsAtChunk20) {
    DataChannel& channel = pad(21);
    uint8_t destination[256];
    ASSERT_EQ(GetPointsKey(destination), 1);
    int more = 0, last = 0;
    for (const auto& r : channel.record()) {
        // Usage 0 also carries the pad's answer to the read command; the direction test keeps that
        // one out of the count.
        if (!r.fromHost || r.usage != 0) continue;
        more += r.bytes[1] == code::AckMore;
        last += r.bytes[1] == code::AckLast;
    }
    // 256 bytes in chunks of 20 take 13 reports: twelve announce more and the one with the
    // remaining 16 bytes is the last. Plain division would give 12 and end too early.
    EXPECT_EQ(more, 12);
    EXPECT_EQ(last, 1);
}

TEST_F(DataChannelTest, KeyReadStartNotAcceptedFails) {
    DataChannelConfig config;
    config.keyReadStartAck = code::DataError;
    DataChannel& channel = pad(33, config);
    uint8_t destination[256];

    EXPECT_EQ(GetPointsKey(destination), 0);
    // The command and its refused answer; the library does not go on to read data.
    EXPECT_EQ(channel.record().size(), 2u);
    EXPECT_EQ(LogLines(), std::vector<std::string>{" !!! [GetPointsKey] ACK error for ReadStart\n"});
    ExpectClosed();
}

class KeyStepFails : public DataChannelTest, public ::testing::WithParamInterface<StepFailure> {};

// No destination check here: a step that fails midway may leave part of the key behind, so a
// caller must go by the result.
TEST_P(KeyStepFails, LogsItsLineAndClosesTheChannel) {
    DataChannel& channel = pad(33);
    channel.failAt(GetParam().step, GetParam().nth);
    uint8_t destination[256];

    EXPECT_EQ(GetPointsKey(destination), 0);
    EXPECT_EQ(LogLines(), std::vector<std::string>{GetParam().line});
    EXPECT_TRUE(channel.record().back().failed);
    ExpectClosed();
}

// WriteAck 8 is the closing acknowledgement at chunk 32: all 256 bytes have arrived by then, yet
// the call still has to fail. Lines are compared whole, so a change to the library's wording or
// spelling breaks the case.
INSTANTIATE_TEST_SUITE_P(
    Steps, KeyStepFails,
    ::testing::Values(
        StepFailure{DataStep::WriteCommand, 1, " !!! [GetPointsKey] WriteFile _cmdKeyReadStart failed\n"},
        StepFailure{DataStep::ReadAck, 1, " !!! [GetPointsKey] ReadFile _cmdGetACK failed\n"},
        StepFailure{DataStep::ReadData, 3, " !!! [GetPointsKey] ReadFile data failed\n"},
        StepFailure{DataStep::WriteAck, 8, " !!! [GetPointsKey] WeadFile data ACK failed\n"}));

// ---- the identifier ----

std::vector<uint8_t> UidReport(const std::vector<uint8_t>& uid, size_t length) {
    std::vector<uint8_t> report(length, 0);
    report[0] = code::DataId;
    // Stops at 16 identifier bytes or at the end of the report, whichever comes first. Length 17
    // just holds the ID and all 16; longer reports end in zeros.
    for (size_t k = 0; k < 16 && 1 + k < length; ++k) report[1 + k] = uid[k];
    return report;
}

class UidByLength : public DataChannelTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(UidByLength, ReadsTheIdentifierAndClosesWithUidEnd) {
    const uint16_t length = GetParam();
    const std::vector<uint8_t> uid = Pattern(16, 0xC3);
    DataChannelConfig config;
    config.uid = uid;
    DataChannel& channel = pad(length, config);
    // Four bytes longer than the identifier, so a write past the 16th is noticed and does not
    // corrupt memory.
    std::vector<uint8_t> destination(20, 0xEE);

    EXPECT_EQ(GetDeviceUid(destination.data()), 1);
    EXPECT_EQ(std::vector<uint8_t>(destination.begin(), destination.begin() + 16), uid);
    EXPECT_EQ(destination[16], 0xEE);
    // The closing report starts with 0x92 whatever ID the pad used; unlike the key exchange, it
    // does not echo kPadAckId.
    const std::vector<DataChannel::Record> expected = {
        Host(1, {0x84, 0x90, 0x00, 0x00}), PadAck(code::Ok), Pad(2, UidReport(uid, length)),
        Host(0, {0x92, 0x90})};
    EXPECT_EQ(Describe(channel.record()), Describe(expected));
    EXPECT_TRUE(LogLines().empty());
    ExpectClosed();
}

// A chunk length of 0 (257) does not matter here: the identifier comes in one report.
INSTANTIATE_TEST_SUITE_P(Lengths, UidByLength, ::testing::Values(33, 17, 21, 41, 257, 300));

// A report of 16 bytes or fewer cannot hold the id and 16 identifier bytes: the data step
// fails and nothing of the report reaches the destination.
class UidShortReport : public DataChannelTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(UidShortReport, FailsAtTheDataStepWithTheDestinationUntouched) {
    DataChannelConfig config;
    config.uid = Pattern(16, 0x10);
    DataChannel& channel = pad(GetParam(), config);
    // The fill value shows that a short report is rejected as a whole, not copied as far as it
    // goes.
    std::vector<uint8_t> destination(16, 0xEE);

    EXPECT_EQ(GetDeviceUid(destination.data()), 0);
    EXPECT_EQ(destination, std::vector<uint8_t>(16, 0xEE));
    EXPECT_EQ(LogLines(), std::vector<std::string>{"[GetDeviceUid] get data failed.\n"});
    // Command, acknowledgement and the short data report. The host sends no closing report, so a
    // fourth record would mean it had accepted the data.
    EXPECT_EQ(channel.record().size(), 3u) << "no CMD_UID_END after a failed data step";
    ExpectClosed();
}

// 16 is the upper edge, with room for the ID and 15 identifier bytes; 17, in the suite before, is
// the shortest length that works.
INSTANTIATE_TEST_SUITE_P(Lengths, UidShortReport, ::testing::Values(16, 2, 1));

class UidStepFails : public DataChannelTest, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(UidStepFails, LogsItsLineAndClosesTheChannel) {
    DataChannel& channel = pad(33);
    channel.failAt(GetParam().step, GetParam().nth);
    uint8_t destination[16];

    EXPECT_EQ(GetDeviceUid(destination), 0);
    EXPECT_EQ(LogLines(), std::vector<std::string>{GetParam().line});
    ExpectClosed();
}

// This exchange has one step of each kind, so nth is 1 throughout; WriteAck is the closing report,
// sent after the data has been read.
INSTANTIATE_TEST_SUITE_P(
    Steps, UidStepFails,
    ::testing::Values(StepFailure{DataStep::WriteCommand, 1, "[GetDeviceUid] write failed.\n"},
                      StepFailure{DataStep::ReadAck, 1, "[GetDeviceUid] read failed.\n"},
                      StepFailure{DataStep::ReadData, 1, "[GetDeviceUid] get data failed.\n"},
                      StepFailure{DataStep::WriteAck, 1, "[GetDeviceUid] write end data failed.\n"}));

TEST_F(DataChannelTest, UidAcknowledgementOtherThanOkFails) {
    DataChannelConfig config;
    config.getUidAck = code::DataError;
    // The returned reference is not needed; the fixture keeps the channel attached until the test
    // ends.
    pad(33, config);
    uint8_t destination[16];
    EXPECT_EQ(GetDeviceUid(destination), 0);
    EXPECT_EQ(LogLines(), std::vector<std::string>{"[GetDeviceUid] read ack failed.\n"});
    ExpectClosed();
}

// The identifier is in the destination before the closing acknowledgement is written.
TEST_F(DataChannelTest, FailedUidEndLeavesTheIdentifierInTheDestination) {
    DataChannelConfig config;
    config.uid = Pattern(16, 0x61);
    DataChannel& channel = pad(33, config);
    channel.failAt(DataStep::WriteAck, 1);
    std::vector<uint8_t> destination(16, 0);

    EXPECT_EQ(GetDeviceUid(destination.data()), 0);
    // The call returned 0 and the buffer still holds a complete identifier, so its contents say
    // nothing about success.
    EXPECT_EQ(destination, Pattern(16, 0x61));
}

// ---- hostile data report lengths ----

// 1 and 257 bytes give a chunk length of 0, with which no transfer would ever advance: both
// transfers refuse before their first command.
class ZeroChunk : public DataChannelTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(ZeroChunk, TransfersRefuseBeforeTheFirstCommand) {
    DataChannel& channel = pad(GetParam());
    const std::vector<uint8_t> certificate = Pattern(256, 0);
    std::vector<uint8_t> destination(256, 0xEE);

    EXPECT_EQ(SendCertData(certificate.data(), 256), 0);
    // 1 - 1 is 0, and 257 - 1 = 256 becomes 0 in 8 bits. The report length itself keeps its full
    // value, as the next check shows.
    EXPECT_EQ(g_chunkLength, 0);
    EXPECT_EQ(g_dataReportLength, GetParam());
    // Checked between the two calls as well, so the second one cannot profit from handles the
    // first left open.
    ExpectClosed();
    EXPECT_EQ(GetPointsKey(destination.data()), 0);
    ExpectClosed();

    EXPECT_TRUE(channel.record().empty());
    EXPECT_EQ(destination, std::vector<uint8_t>(256, 0xEE));
    // The refusal is reported as a failed open, the same line as when there is no pad at all.
    EXPECT_EQ(LogLines(), (std::vector<std::string>{" !!! [SendCertData] Open USB failed\n",
                                                    " !!! [GetPointsKey] Open USB failed\n"}));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ZeroChunk, ::testing::Values(1, 257));

// A report length the pad's firmware and the 8-bit chunk length disagree on (300 bytes: the
// library's chunk is 43) ends the key exchange without writing past the destination.
TEST_F(DataChannelTest, MismatchedLongReportEndsTheKeyExchange) {
    // 299 cut to 8 bits is 43. The certificate suite can include this length because there the
    // host decides how much it sends; here the pad does, and the two sides count different numbers
    // of reports.
    pad(300);
    std::vector<uint8_t> destination(256 + 64, 0xEE);
    // The pad has sent its whole message in one report; the library's second read finds
    // nothing and the exchange fails instead of taking a short message.
    EXPECT_EQ(GetPointsKey(destination.data()), 0);
    EXPECT_EQ(LogLines(), std::vector<std::string>{" !!! [GetPointsKey] ReadFile data failed\n"});
    EXPECT_EQ(std::vector<uint8_t>(destination.begin() + 256, destination.end()),
              std::vector<uint8_t>(64, 0xEE));
    ExpectClosed();
}

// ---- opening the channel ----

TEST_F(DataChannelTest, NoDataCollectionsFailsEveryExchangeAtOpen) {
    const std::vector<uint8_t> certificate = Pattern(256, 0);
    uint8_t destination[256];
    EXPECT_EQ(SendCertData(certificate.data(), 256), 0);
    EXPECT_EQ(GetPointsKey(destination), 0);
    EXPECT_EQ(GetDeviceUid(destination), 0);
    // The identifier's line has its own form, without the leading marks of the other two, so the
    // texts cannot be built from one pattern.
    EXPECT_EQ(LogLines(), (std::vector<std::string>{" !!! [SendCertData] Open USB failed\n",
                                                    " !!! [GetPointsKey] Open USB failed\n",
                                                    "[GetDeviceUid] open device failed.\n"}));
    ExpectClosed();
}

TEST_F(DataChannelTest, ThreeCollectionsAreNotAChannelAndNothingStaysOpen) {
    DataChannelConfig config;
    // Usage 3 is missing. The library stores it only as the spare, but still requires it, and the
    // three handles opened on the way have to be released.
    config.usages = {0, 1, 2};
    pad(33, config);
    EXPECT_EQ(OpenDataChannel(), 0);
    ExpectClosed();
}

// Collections of usage 4, of another usage page, of a vendor outside the data-channel set and
// one that cannot be opened come first; the real four after them are found.
TEST_F(DataChannelTest, RefusedInterfacesAreClosedAndSkipped) {
    DataChannelConfig usage4;
    usage4.usages = {4};
    DataChannelConfig otherPage;
    otherPage.usagePage = 0xFF00;
    otherPage.usages = {0};
    DataChannelConfig otherVendor;
    otherVendor.vendorId = code::ControlOnlyVendor;
    // These pads are attached before the real one, so the search has to step over each of them;
    // three differ from an acceptable pad in one respect each.
    DataChannel& refusedUsage = pad(33, usage4);
    DataChannel& refusedPage = pad(33, otherPage);
    DataChannel& refusedVendor = pad(33, otherVendor);
    DataChannelConfig closed;
    closed.usages = {1};
    DataChannel& unopenable = pad(33, closed);
    // Usage 1 on this pad would be acceptable, so only the failing open keeps it out; the search
    // must carry on after it.
    machine::setOpenFails(unopenable.deviceIds()[0], true);
    DataChannelConfig real;
    real.vendorId = 0xD0A5;  // the data-channel vendor without a model row
    real.uid = Pattern(16, 0x23);
    DataChannel& channel = pad(33, real);

    ASSERT_EQ(OpenDataChannel(), 1);
    // Counted while the channel is still open, which proves that a refused interface is closed
    // during the search and not just by CloseDataChannel.
    for (DataChannel* refused : {&refusedUsage, &refusedPage, &refusedVendor, &unopenable}) {
        for (machine::DeviceId id : refused->deviceIds()) EXPECT_EQ(machine::openHandleCount(id), 0);
    }
    // Exactly one handle per device: an interface opened twice during the search would show here.
    for (machine::DeviceId id : channel.deviceIds()) EXPECT_EQ(machine::openHandleCount(id), 1);
    CloseDataChannel();
    ExpectClosed();

    uint8_t uid[16];
    // The exchange runs its own search past the same refused pads, and the identifier shows that
    // it ended at the right one.
    EXPECT_EQ(GetDeviceUid(uid), 1);
    EXPECT_EQ(std::vector<uint8_t>(uid, uid + 16), Pattern(16, 0x23));
    ExpectClosed();
}

// Two pads: usage 0 and 3 of the first, usage 0 and 2 of the second. Four collections are
// accepted, the later usage-0 collection replaces (and closes) the earlier one, and the command
// slot stays empty, so the exchanges fail at their first command.
TEST_F(DataChannelTest, TwoPadsWithTwoUsageZeroCollections) {
    DataChannelConfig first;
    first.usages = {0, 3};
    DataChannelConfig second;
    second.vendorId = 0xD0A2;
    second.productId = 0x0135;
    second.usages = {0, 2};
    DataChannel& a = pad(33, first);
    DataChannel& b = pad(33, second);

    // Success means four accepted collections, not four different usages, so a result of 1 does
    // not promise that each slot is filled.
    ASSERT_EQ(OpenDataChannel(), 1);
    EXPECT_EQ(g_cmdHandle, nullptr);
    EXPECT_NE(g_ackHandle, nullptr);
    EXPECT_NE(g_dataHandle, nullptr);
    EXPECT_NE(g_spareHandle, nullptr);
    // Without this close the replaced handle would leak, since no global refers to it any more and
    // CloseDataChannel could not reach it.
    EXPECT_EQ(machine::openHandleCount(a.deviceOfUsage(0)), 0) << "the replaced handle is closed";
    EXPECT_EQ(machine::openHandleCount(a.deviceOfUsage(3)), 1);
    EXPECT_EQ(machine::openHandleCount(b.deviceOfUsage(0)), 1);
    EXPECT_EQ(machine::openHandleCount(b.deviceOfUsage(2)), 1);
    CloseDataChannel();
    ExpectClosed();

    uint8_t uid[16];
    // The open succeeds again, so the failure comes from writing the first command through the
    // empty slot.
    EXPECT_EQ(GetDeviceUid(uid), 0);
    ExpectClosed();
    const std::vector<uint8_t> certificate = Pattern(256, 0);
    EXPECT_EQ(SendCertData(certificate.data(), 256), 0);
    ExpectClosed();
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"[GetDeviceUid] write failed.\n",
                                                    " !!! [SendCertData] Write Get info failed\n"}));
    // Neither pad has seen a report: with no command handle, nothing leaves the host.
    EXPECT_TRUE(a.record().empty());
    EXPECT_TRUE(b.record().empty());
}

// The certificate and key exchanges go on over a channel whose handles are already held;
// the identifier exchange opens the channel afresh whatever the handles hold. Opens are made
// to fail after the first open, so only a reused channel can succeed.
TEST_F(DataChannelTest, CertificateAndKeyReuseAnOpenChannel) {
    DataChannelConfig config;
    config.verdict = emu::certifyAfterChunk(8);
    config.keyMessage = Pattern(256, 0x3C);
    DataChannel& channel = pad(33, config);
    // Affects later opens only; handles already held keep working, which is what separates reuse
    // from a new search.
    const auto refuseOpens = [&](bool fails) {
        for (machine::DeviceId id : channel.deviceIds()) machine::setOpenFails(id, fails);
    };
    const std::vector<uint8_t> certificate = Pattern(256, 0x44);

    ASSERT_EQ(OpenDataChannel(), 1);
    refuseOpens(true);
    EXPECT_EQ(SendCertData(certificate.data(), 256), 1);
    ExpectClosed();

    // The upload has closed the channel, so opening must be allowed again before a second channel
    // can be set up for the key.
    refuseOpens(false);
    ASSERT_EQ(OpenDataChannel(), 1);
    refuseOpens(true);
    std::vector<uint8_t> key(256, 0);
    EXPECT_EQ(GetPointsKey(key.data()), 1);
    EXPECT_EQ(key, Pattern(256, 0x3C));
    ExpectClosed();
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(DataChannelTest, UidOpensAfreshAndAFailedOpenReleasesTheHeldHandles) {
    DataChannel& channel = pad(33);
    ASSERT_EQ(OpenDataChannel(), 1);
    // Set after the channel is open, so its handles are good while a new search is bound to fail.
    for (machine::DeviceId id : channel.deviceIds()) machine::setOpenFails(id, true);
    uint8_t uid[16];

    EXPECT_EQ(GetDeviceUid(uid), 0);
    EXPECT_EQ(LogLines(), std::vector<std::string>{"[GetDeviceUid] open device failed.\n"});
    // The pad saw no command: the library did not fall back on the handles it already held.
    EXPECT_TRUE(channel.record().empty());
    ExpectClosed();
}

TEST_F(DataChannelTest, ReportLengthsOutliveTheChannel) {
    pad(21);
    ASSERT_EQ(OpenDataChannel(), 1);
    CloseDataChannel();
    // Both lengths stay after closing, 21 and 21 - 1 = 20, so a non-zero length is no sign of an
    // open channel; the handles are.
    EXPECT_EQ(g_dataReportLength, 21u);
    EXPECT_EQ(g_chunkLength, 20);
}

// Failures are written whatever the log switch says.
TEST_F(DataChannelTest, FailureLinesIgnoreTheLogSwitch) {
    DataChannelConfig config;
    config.getUidAck = code::DataError;
    pad(33, config);
    uint8_t uid[16];
    // The result is ignored because the log is the subject. DataChannelTest does not call
    // EnableLog, unlike the set-up of the control-channel tests, and the line still has to appear.
    GetDeviceUid(uid);
    EXPECT_EQ(LogLines().size(), 1u);
}

}  // namespace
