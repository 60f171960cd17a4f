// The certificate and key transfer against the emulated pad's data channel and firmware (the
// pad's side is OpenSSL throughout): what the pad receives, what it accepts and refuses, the
// exact failure lines, and which keys survive a failed transfer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emulated_data_channel.h"
#include "authentication.h"
#include "credential_file.h"
#include "credentials.h"
#include "data_channel.h"
#include "encryption_support.h"
#include "helpers/core_fixture.h"
#include "helpers/data_channel_reset.h"
#include "pad_firmware.h"
#include "rsa_raw.h"
#include "sm2.h"

namespace {

using dov_test::LogLines;
using enc_test::Bytes;
using enc_test::RsaLE;
using enc_test::Slice;

const bool kResetRegistered = [] {
    dov_test::RegisterStateReset([] {
        dov_test::ResetDataChannelState();
        enc_test::ResetEncryptionState();
    });
    return true;
}();

class AuthenticationTest : public dov_test::CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        channel_.attach();
        firmware_.plugInto(channel_);
    }
    void TearDown() override
    {
        channel_.unplug();
        CoreTest::TearDown();
    }

    // The host key as the library unwrapped it.
    Bytes HostExponent() const { return Slice(g_hostCredentials, HOST_EXPONENT_OFFSET, 256); }
    Bytes HostModulus() const { return Slice(g_hostCredentials, HOST_MODULUS_OFFSET, 256); }

    const emu::PadCredentials& pad_ = emu::builtInPadCredentials();
    emu::DataChannel channel_;
    emu::PadFirmware firmware_;
};

TEST_F(AuthenticationTest, PadCertifiesTheHostAndHandsOverItsKeys)
{
    ASSERT_EQ(SDK_Certificate(g_credentialBlob), 1) << firmware_.lastRefusal();
    EXPECT_EQ(firmware_.certificatesAccepted(), 1);
    ASSERT_EQ(SDK_GetKey(), 1);

    const emu::PenDataKeys keys = firmware_.keys();
    EXPECT_EQ(Slice(g_aesKey, 0, 32), Bytes(keys.aesKey.begin(), keys.aesKey.end()));
    EXPECT_EQ(Slice(g_aesIv, 0, 16), Bytes(keys.aesIv.begin(), keys.aesIv.end()));
    EXPECT_EQ(Slice(g_sm4Key, 0, 16), Bytes(keys.sm4Key.begin(), keys.sm4Key.end()));
    EXPECT_EQ(Slice(g_sm4Iv, 0, 16), Bytes(keys.sm4Iv.begin(), keys.sm4Iv.end()));
    // Both steps are silent on success, whether or not logging is on.
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(channel_.surprises().empty());
}

TEST_F(AuthenticationTest, CertificateIsTheRecordEncipheredUnderTheHostKey)
{
    ASSERT_EQ(SDK_Certificate(g_credentialBlob), 1);
    const Bytes sent = channel_.receivedCertificate();
    ASSERT_EQ(sent, Slice(g_certificateCipher, 0, 256));

    // Deciphered by OpenSSL with the pad's half of the key.
    const Bytes record = RsaLE(sent, pad_.padExponent, pad_.hostModulus);
    EXPECT_EQ(record, Slice(g_certificateRecord, 0, 256));
    EXPECT_EQ(Slice(record.data(), 0, 64), Slice(g_sm2Signature, 0, 64));
    const char vendor[10] = {'V', 'o', 'r', 'i', 'z', 'u', 'd', 'o', 'r', 0};
    EXPECT_EQ(Slice(record.data(), 64, 10), Bytes(vendor, vendor + 10));
    EXPECT_EQ(Slice(record.data(), 74, 6), Bytes(6, 0));
    EXPECT_EQ(Slice(record.data(), 80, 80), Slice(record.data(), 0, 80));
    EXPECT_EQ(Slice(record.data(), 160, 96), Bytes(96, 0));
}

TEST_F(AuthenticationTest, RecordLayoutForAGivenSignature)
{
    unsigned char signature[64];
    for (int i = 0; i < 64; ++i) signature[i] = static_cast<unsigned char>(0xC0 + i);
    unsigned char record[256];
    std::memset(record, 0x77, sizeof record);
    BuildCertificateRecord(signature, record);

    Bytes expected(256, 0);
    std::memcpy(expected.data(), signature, 64);
    std::memcpy(expected.data() + 64, "Vorizudor", 10);
    std::memcpy(expected.data() + 80, expected.data(), 80);
    EXPECT_EQ(Bytes(record, record + 256), expected);
}

TEST_F(AuthenticationTest, EachOpenGetsFreshKeys)
{
    ASSERT_EQ(SDK_Certificate(g_credentialBlob), 1);
    ASSERT_EQ(SDK_GetKey(), 1);
    const Bytes first = Slice(g_penDataKeys, 0, 80);
    ASSERT_EQ(SDK_Certificate(g_credentialBlob), 1);
    ASSERT_EQ(SDK_GetKey(), 1);
    EXPECT_NE(Slice(g_penDataKeys, 0, 80), first);
    EXPECT_EQ(firmware_.keyMessagesSent(), 2);
}

// The pad deciphers the key message's number with OpenSSL's arithmetic; here OpenSSL enciphers
// a message whose unread tail is all set, and only bytes 0 to 79 become keys.
TEST_F(AuthenticationTest, OnlyTheFirst80BytesOfTheKeyMessageBecomeKeys)
{
    ASSERT_EQ(SDK_Certificate(g_credentialBlob), 1);
    Bytes plain(256, 0xEE);
    for (int i = 0; i < 80; ++i) plain[i] = static_cast<uint8_t>(i + 1);
    plain[255] = 0;  // below the modulus
    channel_.setKeyMessageSource(nullptr);
    channel_.setKeyMessage(RsaLE(plain, pad_.padExponent, pad_.hostModulus));

    ASSERT_EQ(SDK_GetKey(), 1);
    EXPECT_EQ(Slice(g_penDataKeys, 0, 256), plain);
    EXPECT_EQ(Slice(g_aesKey, 0, 32), Slice(plain.data(), 0, 32));
    EXPECT_EQ(Slice(g_aesIv, 0, 16), Slice(plain.data(), 32, 16));
    EXPECT_EQ(Slice(g_sm4Key, 0, 16), Slice(plain.data(), 48, 16));
    EXPECT_EQ(Slice(g_sm4Iv, 0, 16), Slice(plain.data(), 64, 16));
}

TEST_F(AuthenticationTest, FailedKeyReadLeavesTheEarlierKeys)
{
    ASSERT_EQ(SDK_Certificate(g_credentialBlob), 1);
    ASSERT_EQ(SDK_GetKey(), 1);
    const Bytes keys = Slice(g_aesKey, 0, 32) ;
    const Bytes sm4 = Slice(g_sm4Key, 0, 16);
    const Bytes ivs = Slice(g_aesIv, 0, 16);
    const Bytes sm4Iv = Slice(g_sm4Iv, 0, 16);

    channel_.clearRecord();
    channel_.failAt(emu::DataStep::ReadData, 3);
    EXPECT_EQ(SDK_GetKey(), 0);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{" !!! [GetPointsKey] ReadFile data failed\n",
                                                    " !!! [SDK_GetKey] GetPointsKey failed\n"}));
    EXPECT_EQ(Slice(g_aesKey, 0, 32), keys);
    EXPECT_EQ(Slice(g_sm4Key, 0, 16), sm4);
    EXPECT_EQ(Slice(g_aesIv, 0, 16), ivs);
    EXPECT_EQ(Slice(g_sm4Iv, 0, 16), sm4Iv);
}

// A blob whose middle blocks are zero unwraps to zero (0 to any power is 0): the SM2 private
// key is 0, which signing refuses. The curve is released, nothing reaches the pad, and the
// next certificate sets a new curve up and succeeds.
TEST_F(AuthenticationTest, SignFailureReleasesTheCurveAndSendsNothing)
{
    unsigned char blob[1024];
    std::memcpy(blob, g_credentialBlob, sizeof blob);
    std::memset(blob + 256, 0, 512);

    EXPECT_EQ(SDK_Certificate(blob), 0);
    EXPECT_EQ(LogLines(), std::vector<std::string>{" !!! [SDK_Certificate] SM2_Sign failed\n"});
    EXPECT_EQ(g_sm2Group, nullptr);
    EXPECT_EQ(g_sm2Generator, nullptr);
    EXPECT_TRUE(channel_.record().empty());

    EXPECT_EQ(SDK_Certificate(g_credentialBlob), 1);
    EXPECT_EQ(g_sm2Group, nullptr);
}

// A digest that cannot be computed (here: a curve set up beforehand, which SM2_Init keeps, with
// a digest size the SM3 step does not know) fails at SM2_GetE: its line, the curve released,
// nothing sent, and the next certificate succeeds.
TEST_F(AuthenticationTest, DigestFailureReleasesTheCurveAndSendsNothing)
{
    ASSERT_EQ(SM2_Init(), 0);
    struct DigestBitsBack {
        ~DigestBitsBack() { g_sm2DigestBits = 256; }
    } back;
    g_sm2DigestBits = 160;

    EXPECT_EQ(SDK_Certificate(g_credentialBlob), 0);
    EXPECT_EQ(LogLines(), std::vector<std::string>{" !!! [SDK_Certificate] SM2_GetE failed\n"});
    EXPECT_EQ(g_sm2Group, nullptr);
    EXPECT_EQ(g_sm2Generator, nullptr);
    EXPECT_TRUE(channel_.record().empty());

    g_sm2DigestBits = 256;
    EXPECT_EQ(SDK_Certificate(g_credentialBlob), 1);
}

TEST_F(AuthenticationTest, CurveIsReleasedAfterASuccessfulCertificate)
{
    ASSERT_EQ(SDK_Certificate(g_credentialBlob), 1);
    EXPECT_EQ(g_sm2Group, nullptr);
    EXPECT_EQ(g_sm2Generator, nullptr);
}

// The same zero blocks leave a zero host modulus: the key message cannot be deciphered. (An
// open never gets here: its certificate step fails first.)
TEST_F(AuthenticationTest, KeyMessageUnderAZeroModulusFailsTheDecryption)
{
    ASSERT_EQ(SDK_Certificate(g_credentialBlob), 1);
    ASSERT_EQ(SDK_GetKey(), 1);
    const Bytes keys = Slice(g_penDataKeys, 0, 80);
    unsigned char blob[1024];
    std::memcpy(blob, g_credentialBlob, sizeof blob);
    std::memset(blob + 256, 0, 512);
    ASSERT_EQ(SDK_Certificate(blob), 0);
    ASSERT_EQ(BitLengthLE(g_hostCredentials + HOST_MODULUS_OFFSET, 256), 0);

    EXPECT_EQ(SDK_GetKey(), 0);
    EXPECT_EQ(LogLines().back(), " !!! [SDK_GetKey] RSA decrypt failed\n");
    EXPECT_EQ(Slice(g_penDataKeys, 0, 80), keys);
}

TEST_F(AuthenticationTest, FailedUploadGivesTheChannelLineThenItsOwn)
{
    channel_.setVerdict(emu::dataErrorAtChunk(2));
    EXPECT_EQ(SDK_Certificate(g_credentialBlob), 0);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{" !!! [SendCertData] DATA ERROR\n",
                                                    " !!! [SDK_Certificate] send data failed\n"}));
    EXPECT_EQ(g_sm2Group, nullptr);  // released before anything was sent
}

// Pads configured with another credential set, or with one value of this one changed, refuse.
struct OtherSetCase {
    const char* name;
    void (*change)(emu::PadCredentials&);
    const char* refusal;  // "" when any reason will do
};

const OtherSetCase kOtherSets[] = {
    {"FreshSet", [](emu::PadCredentials& c) { c = emu::freshPadCredentials(); }, ""},
    {"OtherPublicKey",
     [](emu::PadCredentials& c) { c.sm2PublicKey = emu::freshPadCredentials().sm2PublicKey; },
     "signature does not verify"},
    {"OtherUserId", [](emu::PadCredentials& c) { c.sm2UserId[3] ^= 0x01; }, "signature does not verify"},
    {"OtherMessage", [](emu::PadCredentials& c) { c.sm2Message[15] ^= 0x80; }, "signature does not verify"},
};

class OtherCredentialSetTest : public AuthenticationTest,
                               public ::testing::WithParamInterface<OtherSetCase> {};

TEST_P(OtherCredentialSetTest, PadRefusesTheCertificate)
{
    emu::PadCredentials other = emu::builtInPadCredentials();
    GetParam().change(other);
    emu::PadFirmware otherFirmware(other);
    otherFirmware.plugInto(channel_);

    EXPECT_EQ(SDK_Certificate(g_credentialBlob), 0);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{" !!! [SendCertData] DATA ERROR\n",
                                                    " !!! [SDK_Certificate] send data failed\n"}));
    EXPECT_EQ(otherFirmware.certificatesChecked(), 1);
    EXPECT_EQ(otherFirmware.certificatesAccepted(), 0);
    if (*GetParam().refusal != '\0') EXPECT_EQ(otherFirmware.lastRefusal(), GetParam().refusal);
    firmware_.plugInto(channel_);  // the channel must not call otherFirmware after it has gone
}

INSTANTIATE_TEST_SUITE_P(Sets, OtherCredentialSetTest, ::testing::ValuesIn(kOtherSets),
                         [](const auto& info) { return std::string(info.param.name); });

// The pad's own checks, each fed a record that breaks one rule, enciphered under the host key
// the library unwrapped.
struct BrokenRecordCase {
    const char* name;
    void (*breakIt)(Bytes& record);
    const char* refusal;
};

const BrokenRecordCase kBrokenRecords[] = {
    {"VendorWithoutZero", [](Bytes& r) { r[73] = 'X'; r[153] = 'X'; }, "no vendor text"},
    {"OtherVendor", [](Bytes& r) { r[64] = 'W'; r[144] = 'W'; }, "no vendor text"},
    {"GapNotZero", [](Bytes& r) { r[77] = 1; r[157] = 1; }, "gaps not zero"},
    {"TailNotZero", [](Bytes& r) { r[200] = 1; }, "gaps not zero"},
    {"CopyDiffers", [](Bytes& r) { r[100] ^= 1; }, "copy of the first 80 bytes differs"},
    {"SignatureChanged", [](Bytes& r) { r[40] ^= 1; r[120] ^= 1; }, "signature does not verify"},
};

class BrokenRecordTest : public AuthenticationTest,
                         public ::testing::WithParamInterface<BrokenRecordCase> {};

TEST_P(BrokenRecordTest, PadRefusesIt)
{
    ASSERT_EQ(SDK_Certificate(g_credentialBlob), 1);
    Bytes record = Slice(g_certificateRecord, 0, 256);
    ASSERT_TRUE(firmware_.acceptsCertificate(RsaLE(record, HostExponent(), HostModulus())));

    GetParam().breakIt(record);
    EXPECT_FALSE(firmware_.acceptsCertificate(RsaLE(record, HostExponent(), HostModulus())));
    EXPECT_EQ(firmware_.lastRefusal(), GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(Records, BrokenRecordTest, ::testing::ValuesIn(kBrokenRecords),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
