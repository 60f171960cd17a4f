// SEAL 2.0 random bits: the table function against SHA-0, output lengths and the stop
// rule, determinism under a fixed key and nonce, and where each segment starts.
#include "seal_random.h"

#define OPENSSL_SUPPRESS_DEPRECATED // SHA1_Transform, for the SEAL 3.0 tables below
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <climits>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr unsigned char kCanary = 0xA5;
constexpr size_t kMaxBytes = SEAL_MAX_BITS / 8;

const unsigned char kKey[20] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC,
                                0xBA, 0x98, 0x76, 0x54, 0x32, 0x10, 0xF0, 0xE1, 0xD2, 0xC3};
constexpr uint32_t kNonce = 0x5EA1F00D;

std::unique_ptr<seal_ctx> tables(const unsigned char *key = kKey)
{
    auto ctx = std::make_unique<seal_ctx>();
    EXPECT_EQ(seal_make_tables(key, ctx.get()), 0);
    return ctx;
}

std::vector<unsigned char> generate(const seal_ctx &ctx, int nbits, uint32_t nonce = kNonce)
{
    std::vector<unsigned char> out(kMaxBytes + 64, kCanary);
    EXPECT_EQ(seal_generate(&ctx, nonce, nbits, out.data()), 0);
    return out;
}

// Bytes written before the canary-filled tail; a written group that happens to equal
// the canary throughout is a 2^-128 event.
size_t written(const std::vector<unsigned char> &out)
{
    size_t end = out.size();
    while (end > 0 && out[end - 1] == kCanary)
        --end;
    return (end + 15) / 16 * 16;
}

// Bits asked for and bytes written: whole 16-byte groups until there are enough bits.
struct LengthCase {
    int nbits;
    size_t bytes;
};
const LengthCase kLengths[] = {{0, 16},      {1, 16},      {128, 16},    {129, 32},
                               {256, 32},    {8192, 1024}, {8193, 1040}, {SEAL_MAX_BITS, kMaxBytes}};

TEST(SealG, IsTheSha0CompressionWithoutRotation)
{
    // With SHA's initial value as key and the padded empty message as block
    // (W0 = 0x80000000, rest 0), G is SHA-0 of the empty message.
    const unsigned char sha_iv[20] = {0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89, 0x98, 0xBA,
                                      0xDC, 0xFE, 0x10, 0x32, 0x54, 0x76, 0xC3, 0xD2, 0xE1, 0xF0};
    uint32_t out[5];
    EXPECT_EQ(seal_g(sha_iv, 0x80000000u, out), 0);
    const uint32_t sha0_empty[5] = {0xF96CEA19, 0x8AD1DD56, 0x17AC084A, 0x3D92C610, 0x7708C0EF};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(out[i], sha0_empty[i]) << "word " << i;
}

TEST(SealTables, NullContextIsRefused)
{
    EXPECT_EQ(seal_make_tables(kKey, nullptr), 1);
}

TEST(SealTables, AllOfRIsFilledFromTheTableFunction)
{
    auto ctx = std::make_unique<seal_ctx>();
    std::memset(ctx.get(), 0xEE, sizeof *ctx);
    ASSERT_EQ(seal_make_tables(kKey, ctx.get()), 0);
    // F(j) = word j mod 5 of G(key, j div 5); check the last word of each table.
    struct Case {
        const uint32_t *word;
        uint32_t index;
    } cases[] = {{&ctx->T[0], 0}, {&ctx->T[511], 511}, {&ctx->S[0], 0x1000},
                 {&ctx->S[255], 0x10FF}, {&ctx->R[0], 0x2000}, {&ctx->R[255], 0x20FF}};
    for (const Case &c : cases) {
        uint32_t g[5];
        seal_g(kKey, c.index / 5, g);
        EXPECT_EQ(*c.word, g[c.index % 5]) << "F(" << c.index << ")";
    }
}

TEST(SealGenerate, WritesWholeGroupsUntilEnoughBits)
{
    auto ctx = tables();
    for (const LengthCase &c : kLengths) {
        auto out = generate(*ctx, c.nbits);
        EXPECT_EQ(written(out), c.bytes) << "nbits " << c.nbits;
    }
}

TEST(SealGenerate, KnownOutputForAFixedKeyAndNonce)
{
    // Worked out apart from this code, from the SEAL 2.0 description with its SHA-0
    // table function: the first two groups of segment 0 and the first group of segment 1.
    const unsigned char segment0[32] = {
        0x8f, 0x7a, 0x4c, 0x52, 0x49, 0xbc, 0x7c, 0xd8, 0xf7, 0x68, 0x0f, 0x70, 0x77, 0x0f, 0xba, 0x33,
        0xff, 0xbe, 0x4b, 0x14, 0x47, 0xe5, 0xfc, 0xb8, 0x70, 0xdf, 0x10, 0x4e, 0xc7, 0x24, 0x77, 0xbe};
    const unsigned char segment1[16] = {0x79, 0x92, 0x67, 0x9e, 0xe8, 0x2e, 0xa6, 0xcc,
                                        0xfc, 0x6c, 0xf8, 0x2f, 0xe8, 0x3a, 0x41, 0x64};
    auto out = generate(*tables(), 8193);
    EXPECT_TRUE(std::equal(segment0, segment0 + 32, out.begin()));
    EXPECT_TRUE(std::equal(segment1, segment1 + 16, out.begin() + 1024));
}

TEST(SealGenerate, MatchesThePublishedSeal3OutputOnSha1Tables)
{
    // SEAL 3.0 differs from 2.0 only in its table function (SHA-1, with the rotation).
    // Tables made that way by OpenSSL's SHA-1 compression must give the published
    // SEAL 3.0 keystream for its key 67452301 efcdab89 98badcfe 10325476 c3d2e1f0 and
    // nonce 013577af; its words are given most significant byte first.
    const uint32_t key[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    auto F = [&](uint32_t j) {
        SHA_CTX sha{};
        sha.h0 = key[0], sha.h1 = key[1], sha.h2 = key[2], sha.h3 = key[3], sha.h4 = key[4];
        unsigned char block[64] = {static_cast<unsigned char>(j / 5 >> 24),
                                   static_cast<unsigned char>(j / 5 >> 16),
                                   static_cast<unsigned char>(j / 5 >> 8),
                                   static_cast<unsigned char>(j / 5)};
        SHA1_Transform(&sha, block);
        const uint32_t h[5] = {sha.h0, sha.h1, sha.h2, sha.h3, sha.h4};
        return h[j % 5];
    };
    auto ctx = std::make_unique<seal_ctx>();
    for (uint32_t i = 0; i < 512; ++i)
        ctx->T[i] = F(i);
    for (uint32_t i = 0; i < 256; ++i) {
        ctx->S[i] = F(0x1000 + i);
        ctx->R[i] = F(0x2000 + i);
    }
    const uint32_t published[4] = {0x37a00595, 0x9b84c49c, 0xa4be1e05, 0x0673530f};
    auto out = generate(*ctx, 128, 0x013577af);
    for (int w = 0; w < 4; ++w) {
        const unsigned char *b = out.data() + 4 * w; // our words are stored little-endian
        uint32_t word = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
        EXPECT_EQ(word, published[w]) << "word " << w;
    }
}

TEST(SealGenerate, IsDeterministicAndShorterRequestsArePrefixes)
{
    auto ctx = tables();
    auto full = generate(*ctx, SEAL_MAX_BITS);
    EXPECT_EQ(generate(*tables(), SEAL_MAX_BITS), full);
    for (int nbits : {0, 1, 129, 256, 8192, 8193, 100000}) {
        auto part = generate(*ctx, nbits);
        size_t n = written(part);
        EXPECT_TRUE(std::equal(part.begin(), part.begin() + n, full.begin())) << "nbits " << nbits;
    }
}

TEST(SealGenerate, KeyAndNonceBothMatter)
{
    unsigned char other_key[20];
    std::memcpy(other_key, kKey, sizeof other_key);
    other_key[19] ^= 1;
    auto base = generate(*tables(), 256);
    EXPECT_NE(generate(*tables(other_key), 256), base);
    EXPECT_NE(generate(*tables(), 256, kNonce ^ 0x80000000u), base);
}

TEST(SealGenerate, EachSegmentStartsFromItsOwnFourWordsOfR)
{
    auto ctx = tables();
    auto base = generate(*ctx, 8193);
    ASSERT_EQ(written(base), 1040u);

    // Segment 1 (the group after byte 1024) starts from R[4] to R[7]: R[4] moves it alone.
    auto touched = *ctx;
    touched.R[4] ^= 0x100;
    auto out = generate(touched, 8193);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1024, base.begin()));
    EXPECT_FALSE(std::equal(out.begin() + 1024, out.begin() + 1040, base.begin() + 1024));

    // R[0] belongs to segment 0 only.
    touched = *ctx;
    touched.R[0] ^= 0x100;
    out = generate(touched, 8193);
    EXPECT_FALSE(std::equal(out.begin(), out.begin() + 16, base.begin()));
    EXPECT_TRUE(std::equal(out.begin() + 1024, out.begin() + 1040, base.begin() + 1024));

    // The 64th segment of the longest request starts from R[252] to R[255].
    auto longest = generate(*ctx, SEAL_MAX_BITS);
    touched = *ctx;
    touched.R[255] ^= 0x100;
    out = generate(touched, SEAL_MAX_BITS);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + kMaxBytes - 1024, longest.begin()));
    EXPECT_FALSE(std::equal(out.begin() + kMaxBytes - 1024, out.begin() + kMaxBytes,
                            longest.begin() + kMaxBytes - 1024));

    // Segments differ from one another.
    EXPECT_FALSE(std::equal(longest.begin(), longest.begin() + 1024, longest.begin() + 1024));
}

TEST(RandomBits, WritesTheRoundedUpLength)
{
    for (const LengthCase &c : kLengths) {
        std::vector<unsigned char> out(kMaxBytes + 64, kCanary);
        ASSERT_EQ(random_bits(c.nbits, out.data()), 0);
        EXPECT_EQ(written(out), c.bytes) << "nbits " << c.nbits;
    }
}

TEST(RandomBits, RefusesLengthsItCannotServe)
{
    for (int nbits : {-1, -8192, INT_MIN, SEAL_MAX_BITS + 1, SEAL_MAX_BITS + 8192, INT_MAX}) {
        std::vector<unsigned char> out(64, kCanary);
        EXPECT_EQ(random_bits(nbits, out.data()), 1) << "nbits " << nbits;
        EXPECT_EQ(out, std::vector<unsigned char>(64, kCanary));
    }
}

TEST(RandomBits, EveryCallDrawsAFreshKey)
{
    unsigned char a[32], b[32];
    ASSERT_EQ(random_bits(256, a), 0);
    ASSERT_EQ(random_bits(256, b), 0);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST(RandomBits, CallsOnSeveralThreadsAtOnceAreIndependent)
{
    constexpr int kThreads = 4, kCalls = 20;
    std::vector<std::vector<unsigned char>> out(kThreads, std::vector<unsigned char>(kCalls * 32));
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int c = 0; c < kCalls; ++c)
                failures[t] += random_bits(256, out[t].data() + 32 * c) != 0;
        });
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        for (int u = 0; u < t; ++u) // each call has its own key: no two outputs agree
            for (int c = 0; c < kCalls; ++c)
                EXPECT_NE(std::memcmp(out[t].data() + 32 * c, out[u].data() + 32 * c, 32), 0);
    }
}

} // namespace
