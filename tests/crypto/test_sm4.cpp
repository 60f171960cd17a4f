// SM4 decryption: the published vectors, the refusals of SM4_Decrypt, its result rule,
// the IV and in-place rules, and ECB/CBC decryption of what OpenSSL enciphers.
#include "sm4.h"

#include "helpers/openssl_cipher.h"
#include "helpers/vectors.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>

namespace {

using dov_test::Bytes;
using dov_test::OpensslCrypt;
using dov_test::ToHex;

const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                          0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const uint8_t kIv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                         0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

// The generator is taken by reference so that successive calls continue one sequence; a copy would
// hand out the same bytes each time.
Bytes RandomBytes(std::mt19937 &rng, size_t n)
{
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// Spot checks only: the first four and the last S-box entries, and the first and last CK words.
// The entries between them are not compared here.
TEST(Sm4Tables, MatchTheStandard)
{
    EXPECT_EQ(SM4_Sbox[0], 0xD6);
    EXPECT_EQ(SM4_Sbox[1], 0x90);
    EXPECT_EQ(SM4_Sbox[2], 0xE9);
    EXPECT_EQ(SM4_Sbox[3], 0xFE);
    EXPECT_EQ(SM4_Sbox[255], 0x48);
    EXPECT_EQ(SM4_CK[0], 0x00070E15u);
    EXPECT_EQ(SM4_CK[31], 0x646B7279u);
    EXPECT_EQ(SM4_SubByte(0x00), 0xD6);
    const uint8_t be[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(SM4_LoadBE32(be), 0x12345678u);
}

// The round keys are stored in encryption order, rk[0] being rk0. SM4 decryption uses the same
// keys from the last to the first, so reversing the stored order would break this test.
TEST(Sm4KeySchedule, GivesTheStandardsRoundKeys)
{
    // GB/T 32907 Example 1 lists rk0 = F12186F9 and rk31 = 9124A012.
    SM4_RoundKeys rk;
    SM4_KeySchedule(kKey, &rk);
    EXPECT_EQ(rk.rk[0], 0xF12186F9u);
    EXPECT_EQ(rk.rk[31], 0x9124A012u);
}

TEST(Sm4Vectors, DecryptToTheirPlaintexts)
{
    dov_test::VectorFile file("sm4.txt");
    ASSERT_EQ(file.size(), 4u);
    for (const auto &c : file) {
        const Bytes &key = c.Get("key");
        const Bytes &ct = c.Get("ciphertext");
        const Bytes &pt = c.Get("plaintext");
        // The vector file has no mode field that is read here: a case with an iv is run as CBC,
        // one without as ECB with a null iv.
        const bool cbc = c.Has("iv");
        Bytes iv = cbc ? c.Get("iv") : Bytes();
        Bytes out(ct.size(), 0xEE);
        int r = SM4_Decrypt(cbc ? iv.data() : nullptr, out.data(), static_cast<int>(ct.size()), ct.data(),
                            key.data(), cbc ? 1 : 0);
        EXPECT_EQ(ToHex(out), ToHex(pt)) << c.Name();
        // The result is the length less the value of the last plaintext byte, whatever that byte
        // is, while the output comparison above covers the full length.
        EXPECT_EQ(r, static_cast<int>(ct.size()) - out.back()) << c.Name();
    }
    file.ExpectAllRead();
}

// One call to be refused. A false flag passes a null pointer for that argument; mode is an int
// here and is narrowed to uint8_t at the call.
struct Refusal {
    const char *name;
    bool iv, out, in, key;
    int len;
    int mode;
};

TEST(Sm4Decrypt, RefusesBadArgumentsAndWritesNothing)
{
    // Apart from the last row, each breaks a single rule, so the refusal has one possible cause.
    // The ECB row passes no iv, which mode 0 allows, leaving the length of 8 as its only fault;
    // "mode 2 with iv" supplies one so that a missing iv cannot explain the result.
    const Refusal cases[] = {
        {"null out", true, false, true, true, 32, 1},
        {"null in", true, true, false, true, 32, 1},
        {"null key", true, true, true, false, 32, 1},
        {"len 0", true, true, true, true, 0, 1},
        {"len -16", true, true, true, true, -16, 1},
        {"len 20", true, true, true, true, 20, 1},
        {"len 8 in ECB", false, true, true, true, 8, 0},
        {"mode 2 with iv", true, true, true, true, 32, 2},
        {"mode 255", true, true, true, true, 32, 255},
        {"CBC without iv", false, true, true, true, 32, 1},
        {"null in and bad mode", true, true, false, true, 32, 2},
    };
    Bytes in(64, 0x3C);
    for (const auto &c : cases) {
        // Fresh buffers for each case keep one case from hiding a write made by another. Both are
        // 64 bytes, more than the largest len in the table.
        Bytes out(64, 0xEE);
        Bytes iv(kIv, kIv + 16);
        int r = SM4_Decrypt(c.iv ? iv.data() : nullptr, c.out ? out.data() : nullptr, c.len,
                            c.in ? in.data() : nullptr, c.key ? kKey : nullptr, static_cast<uint8_t>(c.mode));
        EXPECT_EQ(r, -1) << c.name;
        EXPECT_EQ(out, Bytes(64, 0xEE)) << c.name << ": output written";
        EXPECT_EQ(iv, Bytes(kIv, kIv + 16)) << c.name << ": iv written";
    }
}

TEST(Sm4Decrypt, EcbIgnoresANullIv)
{
    Bytes pt(32);
    for (size_t i = 0; i < pt.size(); ++i)
        pt[i] = static_cast<uint8_t>(i);
    Bytes ct = OpensslCrypt(EVP_sm4_ecb(), true, kKey, nullptr, pt);
    Bytes out(32);
    // The plaintext ends in byte 31, so the result is 1, yet all 32 bytes are written, as the next
    // check shows.
    EXPECT_EQ(SM4_Decrypt(nullptr, out.data(), 32, ct.data(), kKey, 0), 32 - 31);
    EXPECT_EQ(out, pt);
}

// The last byte is subtracted without being checked as padding: 0x30 gives 32 - 48 = -16, and the
// 0x5A bytes before it do not matter. With 0x21 the result is -1, the same value as a refusal, so
// a caller cannot tell the two apart by the result alone.
TEST(Sm4Decrypt, ResultIsLenMinusTheLastByte)
{
    const struct {
        uint8_t last;
        int expect;
    } cases[] = {{0x10, 16}, {0x00, 32}, {0x30, -16}, {0x21, -1}, {0x20, 0}, {0xFF, 32 - 255}};
    for (const auto &c : cases) {
        Bytes pt(32, 0x5A);
        pt[31] = c.last;
        Bytes ct = OpensslCrypt(EVP_sm4_cbc(), true, kKey, kIv, pt);
        Bytes out(32);
        EXPECT_EQ(SM4_Decrypt(kIv, out.data(), 32, ct.data(), kKey, 1), c.expect)
            << "last byte " << int(c.last);
        EXPECT_EQ(out, pt) << "all 32 bytes stay in the output";
    }
}

TEST(Sm4Decrypt, CbcNeverWritesTheIvAndRestartsFromIt)
{
    std::mt19937 rng(4);
    Bytes pt = RandomBytes(rng, 64);
    Bytes ct = OpensslCrypt(EVP_sm4_cbc(), true, kKey, kIv, pt);
    Bytes iv(kIv, kIv + 16);
    Bytes a(64), b(64);
    SM4_Decrypt(iv.data(), a.data(), 64, ct.data(), kKey, 1);
    EXPECT_EQ(iv, Bytes(kIv, kIv + 16));
    SM4_Decrypt(iv.data(), b.data(), 64, ct.data(), kKey, 1);
    EXPECT_EQ(a, pt);
    EXPECT_EQ(b, pt);

    // Two calls over the halves do not chain: the second half starts from iv again.
    Bytes half(32);
    SM4_Decrypt(iv.data(), half.data(), 32, ct.data() + 32, kKey, 1);
    // CBC combines each decrypted block with the ciphertext block before it. For the plaintext at
    // byte 32 that is ciphertext bytes 16 to 31, so a caller who splits a message must pass those
    // as the iv of the second call.
    Bytes chained_iv(ct.begin() + 16, ct.begin() + 32);
    Bytes right(32);
    SM4_Decrypt(chained_iv.data(), right.data(), 32, ct.data() + 32, kKey, 1);
    EXPECT_EQ(right, Bytes(pt.begin() + 32, pt.end()));
    // Only the first 16 bytes can differ: the next block chains from ciphertext inside the half,
    // which is the same in both calls.
    EXPECT_NE(half, right);
}

// ECB blocks do not depend on each other, so a ciphertext block may be overwritten once it is
// decrypted. Random bytes serve as ciphertext because only the two outputs and results are
// compared, not a known plaintext.
TEST(Sm4Decrypt, EcbInPlaceEqualsSeparateBuffers)
{
    std::mt19937 rng(5);
    Bytes ct = RandomBytes(rng, 80);
    Bytes sep(80);
    int r1 = SM4_Decrypt(nullptr, sep.data(), 80, ct.data(), kKey, 0);
    Bytes inplace = ct;
    int r2 = SM4_Decrypt(nullptr, inplace.data(), 80, inplace.data(), kKey, 0);
    EXPECT_EQ(inplace, sep);
    EXPECT_EQ(r1, r2);
}

TEST(Sm4Decrypt, MatchesOpensslOnRandomInputs)
{
    std::mt19937 rng(20260106);
    for (int round = 0; round < 200; ++round) {
        Bytes key = RandomBytes(rng, 16);
        Bytes iv = RandomBytes(rng, 16);
        // Between 1 and 16 whole blocks, that is 16 to 256 bytes, since SM4_Decrypt refuses other
        // lengths.
        Bytes pt = RandomBytes(rng, 16 * (1 + rng() % 16));
        const bool cbc = round % 2 == 0;
        Bytes ct = OpensslCrypt(cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), true, key.data(), cbc ? iv.data() : nullptr, pt);
        Bytes out(pt.size());
        // The iv is passed in ECB rounds too, and the match with OpenSSL shows that mode 0 ignores
        // it.
        int r = SM4_Decrypt(iv.data(), out.data(), static_cast<int>(ct.size()), ct.data(), key.data(), cbc ? 1 : 0);
        ASSERT_EQ(ToHex(out), ToHex(pt)) << (cbc ? "CBC" : "ECB") << " round " << round;
        // The last byte is random, so the result is often negative: 16 bytes ending in 200 give
        // -184.
        ASSERT_EQ(r, static_cast<int>(pt.size()) - pt.back());
    }
}

// The output is the first input itself, so each byte must be read before it is replaced: 0xAA ^
// 0x0F = 0xA5 lands where 0xAA was. The return value is the number of bytes handled, 0 for an
// empty range.
TEST(Sm4Helpers, XorBytesMayWriteOverAnInput)
{
    uint8_t a[4] = {0x0F, 0xF0, 0xAA, 0x55};
    const uint8_t b[4] = {0xFF, 0xFF, 0x0F, 0x55};
    EXPECT_EQ(XorBytes(a, b, a, 4), 4u);
    const uint8_t expect[4] = {0xF0, 0x0F, 0xA5, 0x00};
    EXPECT_EQ(memcmp(a, expect, 4), 0);
    EXPECT_EQ(XorBytes(a, b, a, 0), 0u);
}

}  // namespace
