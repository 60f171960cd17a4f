// The credential set the library is built with, checked with OpenSSL: the embedded arrays are
// the set's library side, the blob unwraps to credentials that agree with the pad side, the two
// halves of the host key undo each other, and the SM2 key pair belongs together.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "authentication.h"
#include "credential_file.h"
#include "credentials.h"
#include "encryption_support.h"
#include "helpers/core_fixture.h"
#include "rsa_raw.h"
#include "sm2.h"

namespace {

using enc_test::Bytes;
using enc_test::RsaLE;
using enc_test::Slice;

// The 1020 bytes of HostCredentials, unwrapped by OpenSSL.
Bytes UnwrapWithOpenSsl()
{
    const Bytes exponent(g_unwrapExponent, g_unwrapExponent + 256);
    const Bytes modulus(g_unwrapModulus, g_unwrapModulus + 256);
    Bytes credentials;
    for (int i = 0; i < 4; ++i) {
        const Bytes plain = RsaLE(Slice(g_credentialBlob, 256 * i, 256), exponent, modulus);
        credentials.insert(credentials.end(), plain.begin(), plain.begin() + 255);
    }
    return credentials;
}

class CredentialsTest : public dov_test::CoreTest {};

std::string LibrarySidePath()
{
    return (std::filesystem::path(emu::builtInPadCredentialsPath()).parent_path() / "library.txt").string();
}

TEST_F(CredentialsTest, EmbeddedArraysAreTheSetsLibrarySide)
{
    std::map<std::string, Bytes> values;
    std::string error;
    ASSERT_TRUE(emu::readCredentialValues(LibrarySidePath(), values, &error)) << error;
    EXPECT_EQ(values["credential_blob"], Bytes(g_credentialBlob, g_credentialBlob + 1024));
    EXPECT_EQ(values["unwrap_exponent"], Bytes(g_unwrapExponent, g_unwrapExponent + 256));
    EXPECT_EQ(values["unwrap_modulus"], Bytes(g_unwrapModulus, g_unwrapModulus + 256));
}

TEST_F(CredentialsTest, UnwrappedCredentialsAgreeWithThePadSide)
{
    const emu::PadCredentials& pad = emu::builtInPadCredentials();
    const Bytes credentials = UnwrapWithOpenSsl();
    EXPECT_EQ(Slice(credentials.data(), HOST_MODULUS_OFFSET, 256), pad.hostModulus);
    EXPECT_EQ(Slice(credentials.data(), SM2_USER_ID_OFFSET, 16), pad.sm2UserId);
    EXPECT_EQ(Slice(credentials.data(), SM2_MESSAGE_OFFSET, 16), pad.sm2Message);
    EXPECT_EQ(Slice(credentials.data(), SM2_PUBLIC_KEY_OFFSET, 65), pad.sm2PublicKey);
    EXPECT_EQ(BitLengthLE(g_unwrapModulus, 256), 2048);
    EXPECT_EQ(BitLengthLE(pad.hostModulus.data(), 256), 2048);
}

TEST_F(CredentialsTest, HostAndPadExponentsUndoEachOther)
{
    const emu::PadCredentials& pad = emu::builtInPadCredentials();
    const Bytes hostExponent = Slice(UnwrapWithOpenSsl().data(), HOST_EXPONENT_OFFSET, 256);
    Bytes number(256, 0);
    for (int i = 0; i < 255; ++i) number[i] = static_cast<uint8_t>(0xFF - i);
    EXPECT_EQ(RsaLE(RsaLE(number, hostExponent, pad.hostModulus), pad.padExponent, pad.hostModulus), number);
    EXPECT_EQ(RsaLE(RsaLE(number, pad.padExponent, pad.hostModulus), hostExponent, pad.hostModulus), number);
}

TEST_F(CredentialsTest, Sm2PrivateKeyIsInRangeAndOwnsThePublicKey)
{
    const Bytes credentials = UnwrapWithOpenSsl();
    const uint8_t* d = credentials.data() + SM2_PRIVATE_KEY_OFFSET;
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM* k = BN_bin2bn(d, 32, nullptr);
    BIGNUM* limit = BN_dup(EC_GROUP_get0_order(group));
    BN_sub_word(limit, 1);
    EXPECT_FALSE(BN_is_zero(k));
    EXPECT_LT(BN_cmp(k, limit), 0);  // d <= n - 2
    BN_free(limit);
    BN_free(k);
    EC_GROUP_free(group);
    EXPECT_EQ(enc_test::Sm2PublicKeyOf(d), Slice(credentials.data(), SM2_PUBLIC_KEY_OFFSET, 65));
}

// The set's blocks unwrap to a non-zero top byte, which is no part of the credentials: the
// library's credentials are right only if it drops that byte of every block.
TEST_F(CredentialsTest, EveryBlockCarriesATopByteThatIsDropped)
{
    const Bytes exponent(g_unwrapExponent, g_unwrapExponent + 256);
    const Bytes modulus(g_unwrapModulus, g_unwrapModulus + 256);
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(RsaLE(Slice(g_credentialBlob, 256 * i, 256), exponent, modulus)[255], 0) << "block " << i;
}

// The library's own unwrap (Crypto++ integers) gives what OpenSSL gives.
TEST_F(CredentialsTest, LibraryUnwrapsTheBlobAsOpenSslDoes)
{
    EXPECT_EQ(SDK_Certificate(g_credentialBlob), 0);  // no pad: the upload fails after the unwrap
    EXPECT_EQ(Bytes(g_hostCredentials, g_hostCredentials + HOST_CREDENTIALS_LENGTH), UnwrapWithOpenSsl());
    SM2_Free();
}

// A file name of this run alone: other builds may run the same tests at the same time.
std::string TempPath(const std::string& name)
{
    static const std::string run = std::to_string(std::random_device{}());
    return (std::filesystem::temp_directory_path() / ("dov_cred_" + run + "_" + name)).string();
}

struct FileCase {
    const char* name;
    const char* text;
    bool readable;
};

const FileCase kFiles[] = {
    {"CommentsAndBlankLines", "# a set\n\nkey =\n  00ff\n# between\n  A0\n", true},
    {"HexOnTheNameLine", "key = 00ff\n", false},
    {"HexBeforeAnyName", "00ff\nkey =\n", false},
    {"OddDigitCount", "key =\n0ff\n", false},
    {"NotHex", "key =\n00fg\n", false},
    {"NameTwice", "key =\n00\nkey =\n01\n", false},
};

class CredentialFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(CredentialFileTest, ReadsOnlyWellFormedFiles)
{
    const std::string path = TempPath(GetParam().name);
    std::ofstream(path) << GetParam().text;
    std::map<std::string, Bytes> values;
    EXPECT_EQ(emu::readCredentialValues(path, values), GetParam().readable);
    if (GetParam().readable) EXPECT_EQ(values["key"], (Bytes{0x00, 0xFF, 0xA0}));
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, CredentialFileTest, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CredentialFileTest, PadSideWithAShortValueIsRefused)
{
    const std::string path = TempPath("short_pad");
    std::ofstream(path) << "host_modulus =\n00\npad_exponent =\n01\nsm2_user_id =\n02\n"
                           "sm2_message =\n03\nsm2_public_key =\n04\n";
    emu::PadCredentials credentials;
    std::string error;
    EXPECT_FALSE(emu::loadPadCredentials(path, credentials, &error));
    EXPECT_NE(error.find("host_modulus"), std::string::npos);
    std::remove(path.c_str());
}

}  // namespace
