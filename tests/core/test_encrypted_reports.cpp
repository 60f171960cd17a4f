// Encrypting pads end to end through the exports, against the emulated pad whose firmware
// enciphers with OpenSSL: the open with certificate and key transfer, points of SM4 and AES
// reports, the batch of each point count, reports not chained to one another, reopening, the
// failure roads, and that no key material reaches the log or the console.
//
// Every getPackets call here has its report queued before it is made, or a way out (the pad
// refuses the read, or closeDevice releases it), so no call can block for good.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "authentication.h"
#include "credentials.h"
#include "discovery.h"
#include "dov_uruza.h"
#include "encrypted_reports.h"
#include "encrypting_pad.h"
#include "encryption_support.h"
#include "helpers/core_fixture.h"
#include "machine.h"
#include "model_table.h"
#include "pad_connection.h"

namespace {

using dov_test::LogLines;
using enc_test::Bytes;
using enc_test::Slice;
using emu::PenSample;

const bool kResetRegistered = [] {
    dov_test::RegisterStateReset([] { enc_test::ResetEncryptionState(); });
    return true;
}();

// Distinct samples that use all 20 bits of x and y and the full pressure word.
PenSample Sample(int i)
{
    PenSample s;
    s.x = 0x10000 * (i % 16) + 1000 + 17 * i;
    s.y = 0x10000 * ((i + 5) % 16) + 2000 + 31 * i;
    s.pressure = 100 + 7 * i;
    s.status = 0x07;
    return s;
}

std::vector<PenSample> Samples(int first, int count)
{
    std::vector<PenSample> samples;
    for (int i = 0; i < count; ++i) samples.push_back(Sample(first + i));
    return samples;
}

constexpr int kUntouched = -7777;

PenPacket Untouched() { return PenPacket{kUntouched, kUntouched, kUntouched, kUntouched}; }

::testing::AssertionResult IsSample(const PenPacket& p, const PenSample& s)
{
    if (p.x == s.x && p.y == s.y && p.pressure == s.pressure && p.buttons == kUntouched)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "packet (" << p.buttons << ", " << p.x << ", " << p.y << ", "
                                         << p.pressure << ") for sample (" << s.x << ", " << s.y << ", "
                                         << s.pressure << ")";
}

class EncryptedReportsTest : public dov_test::CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        pad_ = std::make_unique<emu::EncryptingPad>(Config());
        pad_->attach();
    }
    void TearDown() override
    {
        closeDevice();
        pad_.reset();
        CoreTest::TearDown();
    }
    virtual emu::EncryptingPadConfig Config() { return {}; }

    // Opens with the encryption type that selects the cipher.
    void OpenWithType(int type)
    {
        ASSERT_EQ(setEncryptType(type), 1);
        ASSERT_EQ(openDevice(), 0) << pad_->firmware().lastRefusal();
        ASSERT_EQ(pad_->pad().encryptionType(), type);
    }

    // One getPackets call; its report must be queued already. A call that would read with
    // nothing queued is a fault of the batch handling: it fails here instead of blocking.
    int Read(PenPacket& packet)
    {
        packet = Untouched();
        if (g_batchIndex == 0 && machine::queuedInputCount(pad_->pad().penDevice()) == 0) {
            ADD_FAILURE() << "getPackets would wait for a report that the pad never sends";
            return -99;
        }
        return getPackets(&packet);
    }

    std::unique_ptr<emu::EncryptingPad> pad_;
};

class CipherTest : public EncryptedReportsTest, public ::testing::WithParamInterface<int> {};

TEST_P(CipherTest, OpensAndStreamsDecipheredPoints)
{
    OpenWithType(GetParam());
    for (int report = 0; report < 3; ++report) {
        const std::vector<PenSample> samples = Samples(4 * report, 4);
        const Bytes sent = pad_->sendPoints(samples, 4);
        ASSERT_EQ(sent.size(), 34u);
        EXPECT_EQ(sent[1], (GetParam() << 4) | 4);
        for (const PenSample& sample : samples) {
            PenPacket packet;
            ASSERT_EQ(Read(packet), 10);
            EXPECT_TRUE(IsSample(packet, sample));
        }
    }
    EXPECT_EQ(machine::queuedInputCount(pad_->pad().penDevice()), 0u);
}

// The cipher of each report is its own header's, whatever type the host set.
TEST_P(CipherTest, EachReportIsDecipheredByItsOwnHeader)
{
    OpenWithType(GetParam());
    const uint8_t other = GetParam() == emu::cipher::Sm4 ? emu::cipher::Aes : emu::cipher::Sm4;
    pad_->sendPoints(Samples(0, 1), 1, other);
    pad_->sendPoints(Samples(1, 1), 1);
    PenPacket packet;
    ASSERT_EQ(Read(packet), 10);
    EXPECT_TRUE(IsSample(packet, Sample(0)));
    ASSERT_EQ(Read(packet), 10);
    EXPECT_TRUE(IsSample(packet, Sample(1)));
}

// Each report is deciphered from the IV of the keys: the same enciphered body twice gives the
// same points twice, and the IVs stay as the pad sent them.
TEST_P(CipherTest, IdenticalBodiesGiveIdenticalPoints)
{
    OpenWithType(GetParam());
    const Bytes report = pad_->reportFor(Samples(0, 2), 2);
    pad_->sendReport(report);
    pad_->sendReport(report);
    for (int copy = 0; copy < 2; ++copy) {
        PenPacket packet;
        ASSERT_EQ(Read(packet), 10);
        EXPECT_TRUE(IsSample(packet, Sample(0))) << "copy " << copy;
        ASSERT_EQ(Read(packet), 10);
        EXPECT_TRUE(IsSample(packet, Sample(1))) << "copy " << copy;
    }
    const emu::PenDataKeys keys = pad_->firmware().keys();
    EXPECT_EQ(Slice(g_aesIv, 0, 16), Bytes(keys.aesIv.begin(), keys.aesIv.end()));
    EXPECT_EQ(Slice(g_sm4Iv, 0, 16), Bytes(keys.sm4Iv.begin(), keys.sm4Iv.end()));
}

INSTANTIATE_TEST_SUITE_P(Ciphers, CipherTest, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "Sm4" : "Aes"; });

// A report with count n hands out min(max(n, 1), 4) points; the call after the last reads the
// next report.
struct CountCase {
    int count;
    int points;
};

class CountTest : public EncryptedReportsTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CountTest, HandsOutThePointsTheCountAllows)
{
    OpenWithType(1);
    pad_->sendPoints(Samples(0, 4), GetParam().count);
    pad_->sendPoints(Samples(10, 1), 1);
    PenPacket packet;
    for (int i = 0; i < GetParam().points; ++i) {
        ASSERT_EQ(Read(packet), 10);
        EXPECT_TRUE(IsSample(packet, Sample(i))) << "point " << i;
    }
    ASSERT_EQ(Read(packet), 10);
    EXPECT_TRUE(IsSample(packet, Sample(10))) << "the next report";
}

INSTANTIATE_TEST_SUITE_P(Counts, CountTest,
                         ::testing::Values(CountCase{0, 1}, CountCase{1, 1}, CountCase{2, 2}, CountCase{4, 4},
                                           CountCase{5, 4}, CountCase{15, 4}),
                         [](const auto& info) { return "Count" + std::to_string(info.param.count); });

TEST_F(EncryptedReportsTest, FirstReadAfterAReopenStartsANewReport)
{
    OpenWithType(1);
    pad_->sendPoints(Samples(0, 4), 4);
    PenPacket packet;
    ASSERT_EQ(Read(packet), 10);
    ASSERT_EQ(Read(packet), 10);
    ASSERT_EQ(closeDevice(), 0);

    ASSERT_EQ(openDevice(), 0);
    pad_->sendPoints(Samples(20, 1), 1);  // under the keys of the new open
    ASSERT_EQ(Read(packet), 10);
    EXPECT_TRUE(IsSample(packet, Sample(20)));
}

// An open that fails leaves no half-used report behind: neither one read before a close nor
// one read on the connection that the failed open repeated its steps on. The next call reads.
class FailedOpenTest : public EncryptedReportsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FailedOpenTest, NextReadStartsANewReport)
{
    const bool closedBefore = GetParam();
    OpenWithType(1);
    pad_->sendPoints(Samples(0, 4), 4);
    PenPacket packet;
    ASSERT_EQ(Read(packet), 10);
    ASSERT_TRUE(IsSample(packet, Sample(0)));
    if (closedBefore) ASSERT_EQ(closeDevice(), 0);

    pad_->channel().clearRecord();
    pad_->channel().failAt(emu::DataStep::WriteCommand, 1);  // the certificate's first command
    EXPECT_EQ(openDevice(), 1);
    EXPECT_NE(g_readHandle.load(), INVALID_HANDLE_VALUE);  // the connection stays open

    pad_->sendPoints(Samples(20, 1), 1);
    ASSERT_EQ(Read(packet), 10);
    EXPECT_TRUE(IsSample(packet, Sample(20)));
    EXPECT_EQ(machine::queuedInputCount(pad_->pad().penDevice()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Opens, FailedOpenTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "AfterAClose" : "OnTheOpenConnection");
});

// A refused or malformed answer to the status query's encryption-type question does not turn
// an encrypting row plain: the open takes the encrypting road and the host gets the samples,
// never the enciphered bytes decoded as a plain report.
enum class TypeAnswer { GetRefused, SetRefused, WrongMarker };

class TypeAnswerTest : public EncryptedReportsTest, public ::testing::WithParamInterface<TypeAnswer> {};

TEST_P(TypeAnswerTest, KeepsTheRowEncrypting)
{
    emu::Pad& pad = pad_->pad();
    switch (GetParam()) {
    case TypeAnswer::GetRefused: pad.failGetFeature(0x86, 1); break;
    case TypeAnswer::SetRefused: pad.failSetFeature(0x86, 1); break;
    case TypeAnswer::WrongMarker: pad.setMarkers(emu::Marker::Auto, emu::Marker::WrongSecondByte); break;
    }
    ASSERT_EQ(openDevice(), 0) << pad_->firmware().lastRefusal();
    EXPECT_EQ(g_modelTable[pad_->row()].encrypted, 1);
    EXPECT_EQ(pad_->firmware().certificatesAccepted(), 1);

    PenSample sample;
    sample.x = 1234;
    sample.y = 2345;
    sample.pressure = 345;
    pad_->sendPoints({sample}, 1);
    PenPacket packet;
    ASSERT_EQ(Read(packet), 10);
    EXPECT_TRUE(IsSample(packet, sample));
}

INSTANTIATE_TEST_SUITE_P(Answers, TypeAnswerTest,
                         ::testing::Values(TypeAnswer::GetRefused, TypeAnswer::SetRefused,
                                           TypeAnswer::WrongMarker),
                         [](const auto& info) {
                             switch (info.param) {
                             case TypeAnswer::GetRefused: return std::string("GetFeatureRefused");
                             case TypeAnswer::SetRefused: return std::string("SetFeatureRefused");
                             default: return std::string("WrongMarker");
                             }
                         });

// Undeciphered bytes never reach the host: a report of a cipher code the library does not know
// hands out nothing, and the next call reads the next report.
TEST_F(EncryptedReportsTest, UnknownCipherCodeHandsOutNoPoint)
{
    OpenWithType(1);
    for (uint8_t code : {0, 3, 15}) {
        pad_->sendPoints(Samples(0, 4), 4, code);
        pad_->sendPoints(Samples(5, 1), 1);
        PenPacket packet;
        EXPECT_EQ(Read(packet), 0) << "code " << int(code);
        EXPECT_EQ(packet.x, kUntouched);
        EXPECT_EQ(packet.pressure, kUntouched);
        ASSERT_EQ(Read(packet), 10);
        EXPECT_TRUE(IsSample(packet, Sample(5)));
    }
}

// SM4 answers a decryption with 32 minus the last deciphered byte: -1 for a last byte of 0x21,
// the same value as its refusal. Such a report is deciphered all the same and handed out.
TEST_F(EncryptedReportsTest, Sm4ReportEndingIn0x21IsHandedOut)
{
    OpenWithType(1);
    std::vector<PenSample> samples = Samples(0, 4);
    samples[3].x = 0x20000 + 5;  // x bits 16-19 = 2 and y bits 16-19 = 1: last byte 0x21
    samples[3].y = 0x10000 + 9;
    ASSERT_EQ(emu::penPoint(samples[3])[7], 0x21);
    pad_->sendPoints(samples, 4);
    for (const PenSample& sample : samples) {
        PenPacket packet;
        ASSERT_EQ(Read(packet), 10);
        EXPECT_TRUE(IsSample(packet, sample));
    }
}

// A read that completes without bytes hands out nothing and leaves the batch at its start:
// the next call reads the next report.
TEST_F(EncryptedReportsTest, ReadWithoutBytesReturnsZeroAndTheNextCallReadsAgain)
{
    OpenWithType(1);
    machine::deliverInput(pad_->pad().penDevice(), {});
    pad_->sendPoints(Samples(0, 2), 2);
    PenPacket packet;
    EXPECT_EQ(Read(packet), 0);
    EXPECT_EQ(packet.x, kUntouched);
    EXPECT_EQ(g_batchIndex, 0);
    ASSERT_EQ(Read(packet), 10);
    EXPECT_TRUE(IsSample(packet, Sample(0)));
    ASSERT_EQ(Read(packet), 10);
    EXPECT_TRUE(IsSample(packet, Sample(1)));
}

// The points live in the 32-byte deciphered body as 8-byte PenPoints whatever input length the
// pad's collection declared: another length must neither change the decoding nor read past the
// body (point 3 in the 14-byte layout would reach 5 bytes beyond it).
class DeclaredLengthTest : public EncryptedReportsTest, public ::testing::WithParamInterface<int> {};

TEST_P(DeclaredLengthTest, PointsAreDecodedAsPenPoints)
{
    OpenWithType(2);
    const int declared = g_inputReportLength;
    g_inputReportLength = GetParam();
    pad_->sendPoints(Samples(0, 4), 4);
    PenPacket packet;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(Read(packet), 10);
        EXPECT_TRUE(IsSample(packet, Sample(i))) << "point " << i;
    }
    g_inputReportLength = declared;
}

INSTANTIATE_TEST_SUITE_P(Lengths, DeclaredLengthTest, ::testing::Values(0, 10, 14, 64),
                         [](const auto& info) { return "Length" + std::to_string(info.param); });

TEST_F(EncryptedReportsTest, ReadRefusedAtOnceReturnsWithoutWaiting)
{
    OpenWithType(2);
    machine::setReadsFail(pad_->pad().penDevice(), true);
    // Should the reader wait after all, the watchdog releases it as closeDevice does, and says so.
    std::atomic<bool> returned{false};
    std::atomic<bool> released{false};
    std::thread watchdog([&] {
        for (int round = 0; round < 500 && !returned; ++round)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!returned) {
            released = true;
            SetEvent(g_readEvent.load());
        }
    });
    PenPacket packet = Untouched();
    const int result = getPackets(&packet);
    returned = true;
    watchdog.join();
    EXPECT_FALSE(released) << "the reader waited for a read that was refused";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(packet.x, kUntouched);
    EXPECT_EQ(g_readerIdle.load(), 1);

    machine::setReadsFail(pad_->pad().penDevice(), false);
    pad_->sendPoints(Samples(3, 1), 1);
    ASSERT_EQ(Read(packet), 10);
    EXPECT_TRUE(IsSample(packet, Sample(3)));
}

TEST_F(EncryptedReportsTest, CloseReleasesAWaitingReader)
{
    OpenWithType(1);
    PenPacket packet = Untouched();
    int result = 99;
    std::thread reader([&] { result = getPackets(&packet); });
    const bool pending = machine::waitForPendingRead(pad_->pad().penDevice(), 5000);
    EXPECT_EQ(closeDevice(), 0);
    reader.join();
    EXPECT_TRUE(pending);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(packet.x, kUntouched);
    EXPECT_EQ(getPackets(&packet), -1);
}

TEST_F(EncryptedReportsTest, DeviceInfoType9IsThePadsIdentifier)
{
    OpenWithType(1);
    unsigned char uid[16] = {};
    ASSERT_EQ(getDeviceInfo(9, uid), 16);
    EXPECT_EQ(Bytes(uid, uid + 16), emu::EncryptingPadConfig{}.uid);
}

TEST_F(EncryptedReportsTest, FailedKeyReadAtReopenKeepsTheEarlierKeys)
{
    OpenWithType(1);
    const Bytes keys = Slice(g_penDataKeys, 0, 80);
    EnableLog(1);
    pad_->channel().clearRecord();
    pad_->channel().failAt(emu::DataStep::ReadData, 2);  // 1: the get-info reply; 2: the first key report
    EXPECT_EQ(openDevice(), 1);
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{" !!! [GetPointsKey] ReadFile data failed\n",
                                        " !!! [SDK_GetKey] GetPointsKey failed\n",
                                        "[ OPEN DEVICE ] GetKey FAIL!!!\n"}));
    EXPECT_EQ(Slice(g_penDataKeys, 0, 80), keys);
    EXPECT_EQ(Slice(g_aesKey, 0, 32), Slice(keys.data(), 0, 32));
}

// No line of the log and nothing on the console after a whole open, reads and close carries an
// 8-byte run of a key, the credentials, the certificate or the key message, raw or as hex.
TEST_F(EncryptedReportsTest, NoKeyMaterialInTheLogOrOnTheConsole)
{
    EnableLog(1);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_EQ(setEncryptType(2), 1);
    const int opened = openDevice();
    pad_->sendPoints(Samples(0, 4), 4);
    pad_->sendPoints(Samples(4, 1), 1, emu::cipher::Sm4);
    PenPacket packet;
    for (int i = 0; i < 5; ++i) Read(packet);
    closeDevice();
    const std::string console = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    ASSERT_EQ(opened, 0);

    const emu::PenDataKeys keys = pad_->firmware().keys();
    const std::vector<enc_test::Secret> secrets = enc_test::AsHexToo({
        {"host exponent", Slice(g_hostCredentials, HOST_EXPONENT_OFFSET, 256)},
        {"host modulus", Slice(g_hostCredentials, HOST_MODULUS_OFFSET, 256)},
        {"sm2 user id", Slice(g_hostCredentials, SM2_USER_ID_OFFSET, 16)},
        {"sm2 message", Slice(g_hostCredentials, SM2_MESSAGE_OFFSET, 16)},
        {"sm2 public key", Slice(g_hostCredentials, SM2_PUBLIC_KEY_OFFSET, 65)},
        {"sm2 private key", Slice(g_hostCredentials, SM2_PRIVATE_KEY_OFFSET, 32)},
        {"credential blob", Slice(g_credentialBlob, 0, 1024)},
        {"unwrap modulus", Slice(g_unwrapModulus, 0, 256)},
        {"signature", Slice(g_sm2Signature, 0, 64)},
        {"e", Slice(g_sm2E, 0, 32)},
        {"certificate", Slice(g_certificateCipher, 0, 256)},
        {"certificate record", Slice(g_certificateRecord, 0, 80)},
        {"key message", Slice(g_keyMessage, 0, 256)},
        {"pen data keys", Slice(g_penDataKeys, 0, 80)},
        {"aes key", Bytes(keys.aesKey.begin(), keys.aesKey.end())},
        {"sm4 key", Bytes(keys.sm4Key.begin(), keys.sm4Key.end())},
    });
    const std::string log = dov_test::ReadFile(dov_test::LogFilePath());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(enc_test::FindLeak(log, secrets), "");
    EXPECT_EQ(enc_test::FindLeak(console, secrets), "");
}

TEST_F(EncryptedReportsTest, OpenLogsTheVersionLineAndNoStepLines)
{
    EnableLog(1);
    ASSERT_EQ(openDevice(), 0);
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "[ OPEN DEVICE ][+]\n");
    EXPECT_EQ(lines[lines.size() - 2], "[ OPEN DEVICE ] SDK LIB VERSION: 1.0.0.15\n");
    EXPECT_EQ(lines.back(), "[ OPEN DEVICE ][-] SUCCESS\n");
}

class OtherSetPadTest : public EncryptedReportsTest {
protected:
    emu::EncryptingPadConfig Config() override
    {
        emu::EncryptingPadConfig config;
        config.credentials = emu::freshPadCredentials();
        return config;
    }
};

TEST_F(OtherSetPadTest, RefusesTheCertificateAndTheConnectionStaysOpen)
{
    EnableLog(1);
    EXPECT_EQ(openDevice(), 1);
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{" !!! [SendCertData] DATA ERROR\n",
                                        " !!! [SDK_Certificate] send data failed\n",
                                        "[ OPEN DEVICE ] Certificate FAIL!!!\n"}));
    HANDLE handle = g_readHandle;
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(pad_->firmware().certificatesAccepted(), 0);
    EXPECT_EQ(pad_->firmware().keyMessagesSent(), 0);
}

// The failure lines go to the log whether or not logging is on; the open's own line does not.
TEST_F(OtherSetPadTest, FailureLinesAreWrittenWithLoggingOff)
{
    EXPECT_EQ(openDevice(), 1);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{" !!! [SendCertData] DATA ERROR\n",
                                                    " !!! [SDK_Certificate] send data failed\n"}));
}

}  // namespace
