// The deciphering of one report's body, against OpenSSL: the dispatch by cipher code and what
// it reports, the IVs that every report starts from, and the one-shot AES call with its exact
// standard-error texts and result codes.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aes_decrypt.h"
#include "authentication.h"
#include "encrypted_reports.h"
#include "encryption_support.h"
#include "pad_firmware.h"

namespace {

using enc_test::Bytes;
using enc_test::Slice;

Bytes Pattern(size_t length, uint8_t seed)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + 13 * i);
    return bytes;
}

class DecryptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        enc_test::ResetEncryptionState();
        std::memcpy(g_aesKey, Pattern(32, 1).data(), 32);
        std::memcpy(g_aesIv, Pattern(16, 2).data(), 16);
        std::memcpy(g_sm4Key, Pattern(16, 3).data(), 16);
        std::memcpy(g_sm4Iv, Pattern(16, 4).data(), 16);
    }
    void TearDown() override { enc_test::ResetEncryptionState(); }

    // A 34-byte report: id, header, body enciphered by OpenSSL (or the plain body for other codes).
    Bytes Report(uint8_t code, const Bytes& plain)
    {
        Bytes body = plain;
        if (code == CIPHER_SM4) body = emu::encipherSm4Cbc(g_sm4Key, g_sm4Iv, plain);
        if (code == CIPHER_AES) body = emu::encipherAes256Cbc(g_aesKey, g_aesIv, plain);
        Bytes report(2 + body.size());
        report[0] = 0x02;
        report[1] = static_cast<uint8_t>((code << 4) | 4);
        std::copy(body.begin(), body.end(), report.begin() + 2);
        return report;
    }
};

TEST_F(DecryptTest, Sm4ReportDeciphersAndAnswersTheBodyLengthMinusItsLastByte)
{
    Bytes plain = Pattern(32, 9);
    plain[31] = 0x05;
    const Bytes report = Report(CIPHER_SM4, plain);
    unsigned char out[32];
    int status = 0;
    EXPECT_EQ(DecryptPenReport(report.data(), out, 34, &status), 1);
    EXPECT_EQ(status, 32 - 5);
    EXPECT_EQ(Bytes(out, out + 32), plain);

    plain[31] = 32;  // status 0: the result says 0 as well
    const Bytes second = Report(CIPHER_SM4, plain);
    EXPECT_EQ(DecryptPenReport(second.data(), out, 34, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Bytes(out, out + 32), plain);
}

TEST_F(DecryptTest, AesReportDeciphersWithStatusZero)
{
    const Bytes plain = Pattern(32, 21);
    const Bytes report = Report(CIPHER_AES, plain);
    unsigned char out[32];
    int status = 99;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DecryptPenReport(report.data(), out, 34, &status), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Bytes(out, out + 32), plain);
}

TEST_F(DecryptTest, OtherCipherCodesLeaveTheOutputUntouched)
{
    for (uint8_t code : {0, 3, 4, 9, 15}) {
        const Bytes report = Report(code, Pattern(32, 40));
        unsigned char out[32];
        std::memset(out, 0xAB, sizeof out);
        int status = 0;
        EXPECT_EQ(DecryptPenReport(report.data(), out, 34, &status), 0) << int(code);
        EXPECT_EQ(status, -1);
        EXPECT_EQ(Bytes(out, out + 32), Bytes(32, 0xAB));
    }
}

// The body is deciphered into a buffer of one report's size: a length whose body is empty or
// larger than 32 bytes is refused like an unknown cipher, before anything is read or written.
// Each report sits in a heap buffer of exactly its length (one byte for the lengths below 1), so
// that a header read before the length check is a read past the end.
TEST_F(DecryptTest, LengthsOutsideOneBodyAreRefused)
{
    Bytes full = Report(CIPHER_SM4, Pattern(32, 45));
    full.resize(100, 0x11);
    for (int len : {-34, -1, 0, 1, 2, 35, 36, 100}) {
        const size_t size = len > 0 ? static_cast<size_t>(len) : 1;
        std::unique_ptr<unsigned char[]> report(new unsigned char[size]);
        std::memcpy(report.get(), full.data(), size);
        unsigned char out[100];
        std::memset(out, 0xAB, sizeof out);
        int status = 0;
        EXPECT_EQ(DecryptPenReport(report.get(), out, len, &status), 0) << len;
        EXPECT_EQ(status, -1) << len;
        EXPECT_EQ(Bytes(out, out + 100), Bytes(100, 0xAB)) << len;
    }
}

// The AES module takes unsigned lengths; a negative one is refused as a length it cannot take
// before any byte is read or written.
TEST_F(DecryptTest, NegativeLengthsAreRefusedByBothDecryptors)
{
    const Bytes body = Pattern(16, 50);
    for (int len : {-1, -16, -32}) {
        std::unique_ptr<unsigned char[]> out(new unsigned char[16]);
        std::memset(out.get(), 0xAB, 16);
        EXPECT_EQ(DecryptAes(body.data(), out.get(), len), AesdResultBadArg3) << len;
        EXPECT_EQ(DecryptSm4(body.data(), out.get(), len), -1) << len;
        EXPECT_EQ(Bytes(out.get(), out.get() + 16), Bytes(16, 0xAB)) << len;
    }
}

// A shorter body is deciphered as far as it goes: one block of 16 bytes.
TEST_F(DecryptTest, OneBlockBodyIsDeciphered)
{
    const Bytes report = Report(CIPHER_AES, Pattern(32, 47));
    unsigned char out[32];
    std::memset(out, 0xAB, sizeof out);
    int status = 99;
    EXPECT_EQ(DecryptPenReport(report.data(), out, 18, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Bytes(out, out + 16), Slice(Pattern(32, 47).data(), 0, 16));
    EXPECT_EQ(Bytes(out + 16, out + 32), Bytes(16, 0xAB));
}

// Every report starts from the IVs of the keys: neither is changed, and the AES work copy holds
// the last cipher block afterwards.
TEST_F(DecryptTest, DecipheringLeavesTheIvsOfTheKeys)
{
    const Bytes sm4Iv = Slice(g_sm4Iv, 0, 16);
    const Bytes aesIv = Slice(g_aesIv, 0, 16);
    const Bytes sm4 = Report(CIPHER_SM4, Pattern(32, 50));
    const Bytes aes = Report(CIPHER_AES, Pattern(32, 60));
    unsigned char out[32];
    int status = 0;
    for (int round = 0; round < 2; ++round) {
        DecryptPenReport(sm4.data(), out, 34, &status);
        EXPECT_EQ(Bytes(out, out + 32), Pattern(32, 50));
        DecryptPenReport(aes.data(), out, 34, &status);
        EXPECT_EQ(Bytes(out, out + 32), Pattern(32, 60));
    }
    EXPECT_EQ(Slice(g_sm4Iv, 0, 16), sm4Iv);
    EXPECT_EQ(Slice(g_aesIv, 0, 16), aesIv);
    EXPECT_EQ(Slice(g_aesIvWork, 0, 16), Slice(aes.data(), 2 + 16, 16));
}

TEST_F(DecryptTest, AesdDecryptBufferMatchesOpenSslInBothModes)
{
    const Bytes key = Pattern(32, 70);
    const Bytes plain = Pattern(64, 80);
    unsigned char iv[16];
    std::memcpy(iv, Pattern(16, 90).data(), 16);
    const Bytes cbc = emu::encipherAes256Cbc(key.data(), iv, plain);
    unsigned char out[64];
    ASSERT_EQ(AesdDecryptBuffer(cbc.data(), 64, key.data(), 32, 1, iv, out), 0);
    EXPECT_EQ(Bytes(out, out + 64), plain);
    EXPECT_EQ(Bytes(iv, iv + 16), Slice(cbc.data(), 48, 16));

    // ECB: each block on its own; an IV buffer is still required by the decryption step.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes ecb(64);
    int length = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, ecb.data(), &length, plain.data(), 64);
    EVP_CIPHER_CTX_free(ctx);
    ASSERT_EQ(AesdDecryptBuffer(ecb.data(), 64, key.data(), 32, 0, iv, out), 0);
    EXPECT_EQ(Bytes(out, out + 64), plain);
}

// Failures of the decryption step: the exact text on standard error, the module's code, and
// the output as the failing step left it.
struct AesFailureCase {
    const char* name;
    uint32_t inLen;
    uint32_t keyLen;
    int cbc;
    bool withIv;
    int result;
    const char* stderrText;
};

const AesFailureCase kAesFailures[] = {
    {"KeyImportFails", 32, 20, 1, true, AesdResultNoKey, "Error: Failed to decrypt.\n"},
    {"LengthNotWholeBlocks", 20, 32, 1, true, AesdResultBadArg3, "Error: Failed to decrypt.\n"},
    {"CbcWithoutIv", 32, 32, 1, false, AesdResultBadArg6, "Error: Failed to decrypt.\n"},
    {"EcbWithoutIv", 32, 32, 0, false, AesdResultBadArg6, "Error: Failed to decrypt.\n"},
};

class AesFailureTest : public DecryptTest, public ::testing::WithParamInterface<AesFailureCase> {};

TEST_P(AesFailureTest, ReportsOnStandardErrorAndReturnsTheModulesCode)
{
    const AesFailureCase& c = GetParam();
    const Bytes in = Pattern(32, 100);
    const Bytes key = Pattern(32, 110);
    unsigned char iv[16] = {};
    unsigned char out[32];
    std::memset(out, 0x5A, sizeof out);
    testing::internal::CaptureStderr();
    const int result = AesdDecryptBuffer(in.data(), c.inLen, key.data(), c.keyLen, c.cbc,
                                         c.withIv ? iv : nullptr, out);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    // A CBC set-up without an IV takes one from the module's generator: no options message.
    EXPECT_EQ(text, c.stderrText);
    EXPECT_EQ(Bytes(out, out + 32), Bytes(32, 0x5A));
}

INSTANTIATE_TEST_SUITE_P(Failures, AesFailureTest, ::testing::ValuesIn(kAesFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
