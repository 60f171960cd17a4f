// Textbook RSA on little-endian strings: the small and 2048-bit vectors, BitLengthLE and
// ReverseBytes, the field-length rules, the failure results, and BN_mod_exp as reference.
#include "rsa_raw.h"

#include "helpers/vectors.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <algorithm>
#include <random>

namespace {

using dov_test::Bytes;
using dov_test::ToHex;

// The argument is a copy, so the caller's vector keeps its order.
Bytes Reversed(Bytes b)
{
    std::reverse(b.begin(), b.end());
    return b;
}

// The exact bit length, not 8 times the size: {01, 00, 01} gives 17 and {E8, 03} gives 10. The
// transform takes its exponent and modulus lengths in this form.
uint32_t Bits(const Bytes &le) { return static_cast<uint32_t>(BitLengthLE(le.data(), static_cast<int>(le.size()))); }

// in^e mod m through OpenSSL, little-endian, padded to len bytes.
Bytes OpensslModExp(const Bytes &in_le, const Bytes &e_le, const Bytes &m_le, size_t len)
{
    // The conversions allocate new numbers, which this function owns and frees below. The checks
    // are EXPECT and not ASSERT because ASSERT can't be used in a function that returns a value.
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *x = BN_lebin2bn(in_le.data(), static_cast<int>(in_le.size()), nullptr);
    BIGNUM *e = BN_lebin2bn(e_le.data(), static_cast<int>(e_le.size()), nullptr);
    BIGNUM *m = BN_lebin2bn(m_le.data(), static_cast<int>(m_le.size()), nullptr);
    BIGNUM *r = BN_new();
    EXPECT_EQ(BN_mod_exp(r, x, e, m, ctx), 1);
    Bytes out(len);
    // The padded form fills the zero bytes above a short result and returns len, or -1 when the
    // number does not fit.
    EXPECT_EQ(BN_bn2lebinpad(r, out.data(), static_cast<int>(len)), static_cast<int>(len));
    BN_free(x);
    BN_free(e);
    BN_free(m);
    BN_free(r);
    BN_CTX_free(ctx);
    return out;
}

TEST(RsaRawVectors, EveryCaseInBothByteOrders)
{
    dov_test::VectorFile file("rsa_small.txt");
    // A fixed count keeps the loop below from passing on an empty or shortened file.
    ASSERT_EQ(file.size(), 5u);
    for (const auto &c : file) {
        const Bytes &m = c.Get("modulus_le");
        const Bytes &e = c.Get("exponent_le");
        const Bytes &in = c.Get("input_le");
        const Bytes &expect = c.Get("output_le");
        for (const char *name : {"modulus", "exponent", "input", "output"}) {
            std::string n(name);
            EXPECT_EQ(c.Get(n + "_be"), Reversed(c.Get(n + "_le"))) << c.Name() << " " << n;
        }
        // The filler makes any byte the transform left unwritten show up in the comparison.
        Bytes out(m.size(), 0xEE);
        EXPECT_EQ(RsaRawTransform(in.data(), e.data(), m.data(), out.data(), Bits(e), Bits(m)), 0) << c.Name();
        EXPECT_EQ(ToHex(out), ToHex(expect)) << c.Name();

        // Only cases with a private exponent can be run backwards: the output just computed
        // becomes the input, and d takes the place of e.
        if (c.Has("private_exponent_le")) {
            const Bytes &d = c.Get("private_exponent_le");
            EXPECT_EQ(c.Get("private_exponent_be"), Reversed(d));
            Bytes back(m.size());
            EXPECT_EQ(RsaRawTransform(out.data(), d.data(), m.data(), back.data(), Bits(d), Bits(m)), 0);
            EXPECT_EQ(ToHex(back), ToHex(in)) << c.Name() << ": deciphering gives the input back";
        }
    }
    file.ExpectAllRead();
}

TEST(RsaRaw, TwelveCubedModThousandInLittleEndian)
{
    // 12^3 = 1728 and 1728 mod 1000 = 728 = 0x02D8, stored as D8 02. The modulus 1000 has 10 bits,
    // which round up to 2 bytes, so the third output byte must keep its filler.
    const uint8_t in[2] = {0x0C, 0x00}, e[1] = {0x03}, m[2] = {0xE8, 0x03};
    uint8_t out[3] = {0xEE, 0xEE, 0xEE};
    EXPECT_EQ(RsaRawTransform(in, e, m, out, 2, 10), 0);
    EXPECT_EQ(out[0], 0xD8);
    EXPECT_EQ(out[1], 0x02);
    EXPECT_EQ(out[2], 0xEE) << "only L_mod bytes are written";
}

TEST(RsaRaw, FailuresReturnOneAndLeaveTheOutput)
{
    // The inputs are usable apart from the modulus: one case gives a good modulus a length of 0,
    // the other gives 16 bits of zeros.
    const uint8_t in[4] = {5, 0, 0, 0}, e[1] = {3};
    const uint8_t m[4] = {0xE8, 0x03, 0, 0};
    const uint8_t zero[4] = {0, 0, 0, 0};
    struct {
        const char *name;
        const uint8_t *modulus;
        uint32_t modBits;
    } cases[] = {
        {"modBits 0", m, 0},
        {"zero modulus (the library raises division by zero)", zero, 16},
    };
    for (const auto &c : cases) {
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(RsaRawTransform(in, e, c.modulus, out, 2, c.modBits), 1) << c.name;
        for (uint8_t b : out)
            EXPECT_EQ(b, 0xEE) << c.name;
    }
}

TEST(RsaRaw, ZeroExponentGivesOne)
{
    // With an exponent length of 0 the null exponent pointer must not be read. The result 1 still
    // fills both bytes of the modulus length.
    const uint8_t in[2] = {0x34, 0x12}, m[2] = {0xE8, 0x03};
    uint8_t out[2] = {0xEE, 0xEE};
    EXPECT_EQ(RsaRawTransform(in, nullptr, m, out, 0, 10), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 0);
}

TEST(RsaRaw, InputAboveTheModulusIsReduced)
{
    // Exponent 1 leaves the reduction as the only work: 65535 - 65 * 1000 = 535.
    const uint8_t in[2] = {0xFF, 0xFF}, e[1] = {1}, m[2] = {0xE8, 0x03};
    uint8_t out[2];
    EXPECT_EQ(RsaRawTransform(in, e, m, out, 1, 10), 0);
    EXPECT_EQ(out[0] | out[1] << 8, 65535 % 1000);
}

TEST(RsaRaw, ShortModulusIgnoresAndKeepsTheTopByteOfItsField)
{
    // A fixed seed draws the same bytes in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    Bytes m(256), in(256), e = {0x01, 0x00, 0x01};
    for (auto &b : m)
        b = static_cast<uint8_t>(rng());
    for (auto &b : in)
        b = static_cast<uint8_t>(rng());
    // With byte 255 zero and bit 0 of byte 254 set, the length lies between 254 * 8 + 1 = 2033 and
    // 255 * 8 = 2040 bits. Either end rounds up to 255 bytes, one less than the buffers hold.
    m[255] = 0;
    m[254] |= 0x01;
    m[0] |= 1;
    const uint32_t modBits = Bits(m);
    ASSERT_GE(modBits, 2033u);
    ASSERT_LE(modBits, 2040u);

    Bytes out(256, 0xEE);
    ASSERT_EQ(RsaRawTransform(in.data(), e.data(), m.data(), out.data(), Bits(e), modBits), 0);
    EXPECT_EQ(out[255], 0xEE) << "byte 255 of the output field is not written";

    // Flipping all bits of the top input byte would change the number if it were read, so an equal
    // output shows that it isn't.
    Bytes in2 = in;
    in2[255] ^= 0xFF;
    Bytes out2(256, 0xEE);
    ASSERT_EQ(RsaRawTransform(in2.data(), e.data(), m.data(), out2.data(), Bits(e), modBits), 0);
    EXPECT_EQ(out2, out) << "byte 255 of the input field is not read";

    // The reference gets only the low 255 bytes of input and modulus, the part that the transform
    // works on.
    Bytes expect = OpensslModExp(Bytes(in.begin(), in.begin() + 255), e, Bytes(m.begin(), m.begin() + 255), 255);
    EXPECT_EQ(ToHex(out.data(), 255), ToHex(expect));
}

TEST(RsaRaw, MatchesBnModExpOn2048BitStrings)
{
    std::mt19937 rng(20260105);
    for (int round = 0; round < 40; ++round) {
        Bytes m(256), in(256);
        for (auto &b : m)
            b = static_cast<uint8_t>(rng());
        for (auto &b : in)
            b = static_cast<uint8_t>(rng());
        // The top bit makes the modulus exactly 2048 bits long, so all 256 output bytes are
        // written.
        m[255] |= 0x80;
        if (round % 2 == 0)
            m[0] |= 1;  // odd and even moduli alike
        Bytes e;
        switch (round % 4) {
        case 0: e = {0x01, 0x00, 0x01}; break;
        case 1: e = {0x03}; break;
        default:
            // Lengths run from 1 to 256 bytes.
            e.resize(1 + rng() % 256);
            for (auto &b : e)
                b = static_cast<uint8_t>(rng());
            // The last byte is the most significant one here. Keeping it non-zero holds the
            // exponent to its drawn byte length and rules out a zero exponent; it does not make
            // the exponent odd.
            e.back() |= 1;
            break;
        }
        Bytes out(256, 0xEE);
        ASSERT_EQ(RsaRawTransform(in.data(), e.data(), m.data(), out.data(), Bits(e), Bits(m)), 0);
        ASSERT_EQ(ToHex(out), ToHex(OpensslModExp(in, e, m, 256))) << "round " << round;
    }
}

TEST(RsaRaw, ResultsWithLeadingZeroBytesFillTheField)
{
    std::mt19937 rng(11);
    Bytes m(256);
    for (auto &b : m)
        b = static_cast<uint8_t>(rng());
    // A modulus of at least 2^2047 is above both inputs below, so neither is reduced before the
    // power is taken.
    m[255] |= 0x80;
    m[0] |= 1;
    // Exponent 1 over an input below 2^2000 gives a result whose top bytes are zero.
    Bytes in(256, 0);
    for (size_t i = 0; i < 250; ++i)
        in[i] = static_cast<uint8_t>(rng());
    const uint8_t e[1] = {1};
    Bytes out(256, 0xEE);
    ASSERT_EQ(RsaRawTransform(in.data(), e, m.data(), out.data(), 1, Bits(m)), 0);
    EXPECT_EQ(out, in);

    // 2^8 = 256: one non-zero byte at position 1, 254 zero bytes above it.
    Bytes two(256, 0);
    two[0] = 2;
    const uint8_t eight[1] = {8};
    // The exponent 8 is binary 1000, hence 4 bits. The buffer still holds the random bytes of the
    // previous result, so the zeros must really be written over them.
    ASSERT_EQ(RsaRawTransform(two.data(), eight, m.data(), out.data(), 4, Bits(m)), 0);
    Bytes expect(256, 0);
    expect[1] = 1;
    EXPECT_EQ(out, expect);
}

TEST(BitLengthLE, Cases)
{
    // The highest set bit decides: {00, 80} is 8 + 8 = 16, {00, 01} is 8 + 1 = 9, and zero bytes
    // above it add nothing. Empty and all-zero strings give 0.
    const struct {
        Bytes bytes;
        int bits;
    } cases[] = {
        {{0x01}, 1}, {{0x00, 0x80}, 16}, {{0xFF, 0x00, 0x00}, 8}, {{0x00, 0x00, 0x00}, 0},
        {{}, 0},     {{0x00, 0x01}, 9},  {{0x7F}, 7},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BitLengthLE(c.bytes.data(), static_cast<int>(c.bytes.size())), c.bits) << ToHex(c.bytes);
}

TEST(ReverseBytes, InPlaceAndCopy)
{
    // Odd and even lengths differ in place: the middle byte of three stays where it is, while four
    // bytes form two full pairs.
    uint8_t odd[3] = {1, 2, 3};
    ReverseBytes(odd, odd, 3);
    EXPECT_EQ(Bytes(odd, odd + 3), (Bytes{3, 2, 1}));
    uint8_t even[4] = {1, 2, 3, 4};
    ReverseBytes(even, even, 4);
    EXPECT_EQ(Bytes(even, even + 4), (Bytes{4, 3, 2, 1}));
    const uint8_t src[3] = {1, 2, 3};
    uint8_t dst[3] = {0, 0, 0};
    ReverseBytes(dst, src, 3);
    EXPECT_EQ(Bytes(dst, dst + 3), (Bytes{3, 2, 1}));
    EXPECT_EQ(Bytes(src, src + 3), (Bytes{1, 2, 3}));
}

}  // namespace
