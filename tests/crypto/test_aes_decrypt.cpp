// The AES decryption module: tables and byte-level steps, ISAAC, options, key import and
// expansion, the published vectors, ECB/CBC against OpenSSL, the result codes and what each
// leaves behind, the IV and padding rules, and the step reports.
#include "aes_decrypt.h"

#include "helpers/openssl_cipher.h"
#include "helpers/vectors.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using dov_test::Bytes;
using dov_test::FromHex;
using dov_test::OpensslCrypt;
using dov_test::ToHex;

// Keeps the low byte of each draw. The callers seed rng with constants, so a failing input comes
// back on the next run.
Bytes RandomBytes(std::mt19937 &rng, size_t n)
{
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// Lengths other than 16 and 24 select AES-256, so callers must pass a valid AES key length.
const EVP_CIPHER *OpensslAes(size_t keyLen, bool cbc)
{
    switch (keyLen) {
    case 16: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    default: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    }
}

// A context with a key, freed at the end of the scope.
struct Ctx {
    AesdContext *ctx = AesdAlloc();
    // The default is an AES-256 key in CBC. A new context is already in CBC mode, so only ECB
    // needs an option call.
    explicit Ctx(const Bytes &key = Bytes(32, 0x42), bool cbc = true)
    {
        EXPECT_NE(ctx, nullptr);
        EXPECT_EQ(AesdKeyImport(ctx, key.data(), static_cast<uint32_t>(key.size())), AesdResultOk);
        if (!cbc) {
            EXPECT_EQ(AesdSetOption(ctx, AesdOptionEcb, nullptr), AesdResultOk);
        }
    }
    // Takes the address of the pointer because AesdFree also sets it to null.
    ~Ctx() { AesdFree(&ctx); }
};

// The 16 bytes all differ and none is zero, so a cleared, shifted or reordered IV cannot compare
// equal.
const uint8_t kIv[16] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87,
                         0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};

// Multiplies in the AES field bit by bit, as a reference that uses none of the module's tables.
// For 0x80 x 2 the low bit of b is clear, a becomes 0x1B, and the next pass adds it: the result is
// 0x1B.
uint8_t SlowGfMul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        // Doubles a. The cast drops the bit shifted out of the top, and 0x1B folds it back in as
        // the field polynomial demands.
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
        b >>= 1;
    }
    return r;
}

// ---- tables and byte-level steps ----

TEST(AesdTables, SboxesAreInversesAndProductsAreRight)
{
    EXPECT_EQ(AesdSbox[0][0], 0x63);
    EXPECT_EQ(AesdSbox[15][15], 0x16);
    EXPECT_EQ(AesdInvSbox[0][0], 0x52);
    for (int b = 0; b < 256; ++b) {
        // The high nibble picks the row and the low nibble the column. Going through both tables
        // for all 256 bytes proves that neither has a wrong or repeated entry.
        uint8_t s = AesdSbox[b >> 4][b & 15];
        EXPECT_EQ(AesdInvSbox[s >> 4][s & 15], b);
        // 2 and 3 are the factors of MixColumns; 9, 11, 13 and 14 are those of its inverse.
        for (int m : {2, 3, 9, 11, 13, 14})
            ASSERT_EQ(AesdGfMul(static_cast<uint8_t>(b), static_cast<uint8_t>(m)),
                      SlowGfMul(static_cast<uint8_t>(b), static_cast<uint8_t>(m)))
                << b << " x " << m;
        // Other multipliers hand b back unchanged, even 0, so AesdGfMul is no general field
        // product and must not be used as one.
        for (int m : {0, 1, 4, 15, 255})
            ASSERT_EQ(AesdGfMul(static_cast<uint8_t>(b), static_cast<uint8_t>(m)), b) << "multiplier " << m;
    }
    // Each constant is the field double of the one before, so 0x80 is followed by 0x1B and then
    // 0x36.
    const uint8_t rcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};
    EXPECT_EQ(memcmp(AesdRcon, rcon, 10), 0);
}

TEST(AesdSteps, ByteLevelStepsAndTheirNullPointers)
{
    // 0x53 reads row 5, column 3 of the S-box, which holds 0xED.
    uint8_t b = 0x53;
    EXPECT_EQ(AesdSubByte(&b), AesdResultOk);
    EXPECT_EQ(b, 0xED);
    EXPECT_EQ(AesdInvSubByte(&b), AesdResultOk);
    EXPECT_EQ(b, 0x53);

    uint8_t w[4] = {1, 2, 3, 4};
    EXPECT_EQ(AesdWordRotLeft(w), AesdResultOk);
    EXPECT_EQ(Bytes(w, w + 4), (Bytes{2, 3, 4, 1}));

    uint8_t state[16];
    for (int i = 0; i < 16; ++i)
        state[i] = static_cast<uint8_t>(i);
    // The state is stored column by column, so row r is at r, r+4, r+8 and r+12. Row 1 moves right
    // by one column: the byte at index 1 ends at 5, and the one at 13 wraps round to 1.
    EXPECT_EQ(AesdInvShiftRows(state), AesdResultOk);
    EXPECT_EQ(Bytes(state, state + 16), (Bytes{0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3}));

    // MixColumns takes db 13 53 45 to 8e 4d a1 bc; the inverse takes it back.
    uint8_t col[4] = {0x8E, 0x4D, 0xA1, 0xBC};
    EXPECT_EQ(AesdInvMixCols(col), AesdResultOk);
    EXPECT_EQ(Bytes(col, col + 4), (Bytes{0xDB, 0x13, 0x53, 0x45}));

    EXPECT_EQ(AesdSubByte(nullptr), AesdResultBadArg1);
    EXPECT_EQ(AesdInvSubByte(nullptr), AesdResultBadArg1);
    EXPECT_EQ(AesdWordRotLeft(nullptr), AesdResultBadArg1);
    EXPECT_EQ(AesdInvShiftRows(nullptr), AesdResultBadArg1);
    EXPECT_EQ(AesdInvMixCols(nullptr), AesdResultBadArg1);
}

// ---- ISAAC and the seed ----

TEST(Isaac, ZeroSeedGivesThePublishedVector)
{
    // The published randvect.txt: all-zero seed, randinit with the flag, then one more
    // generation; its first eight results.
    IsaacState s;
    // With the flag set, IsaacInit takes its seed from results, so the state has to be cleared
    // before the call.
    memset(&s, 0, sizeof s);
    IsaacInit(&s, 1);
    // Initialisation leaves a full batch of 256 words ready to be drawn.
    EXPECT_EQ(s.unread, 256u);
    IsaacGenerate(&s);
    const uint32_t expect[8] = {0xF650E4C8, 0xE448E96D, 0x98DB2FB4, 0xF5FAD54F,
                                0x433F1AFB, 0xEDEC154A, 0xD8370487, 0x46CA4F9A};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(s.results[i], expect[i]) << "word " << i;
    // One generation ran inside IsaacInit and one in the explicit call.
    EXPECT_EQ(s.counter, 2u);
}

// Each draw uses up a whole 32-bit word but returns only its low byte, starting at results[255]
// and ending at results[0].
TEST(Isaac, BytesAreDrawnFromTheTopDown)
{
    IsaacState s;
    memset(&s, 0, sizeof s);
    s.results[0] = 0x01234567;
    IsaacInit(&s, 1);
    // The copy keeps the words of this batch, from which the expected draws are read.
    IsaacState copy = s;
    for (int i = 255; i >= 0; --i)
        ASSERT_EQ(IsaacNextByte(&s), static_cast<uint8_t>(copy.results[i])) << "draw of word " << i;
    EXPECT_EQ(s.unread, 0u);
    // With no unread words left, the next draw must first make a new batch. Advancing the copy by
    // hand gives that batch, whose top word supplies the byte and leaves 255 unread.
    IsaacGenerate(&copy);
    EXPECT_EQ(IsaacNextByte(&s), static_cast<uint8_t>(copy.results[255]));
    EXPECT_EQ(s.unread, 255u);

    IsaacState unseeded;
    memset(&unseeded, 0, sizeof unseeded);
    IsaacInit(&unseeded, 0);
    EXPECT_NE(memcmp(unseeded.results, copy.results, sizeof copy.results), 0);
}

TEST(AesdSeed, TextIsTimeAddressAndProcessId)
{
    char text[AESD_SEED_TEXT_MAX];
    // Filling the buffer with a non-zero byte means a terminator found below was written by
    // AesdGetSeed.
    memset(text, 0x7F, sizeof text);
    AesdGetSeed(text);
    ASSERT_NE(memchr(text, 0, sizeof text), nullptr);
    std::string s(text);
    std::smatch m;
    // The 17 leading digits are year, month, day, hour, minute, second and milliseconds. The last
    // group takes the address and the process id together, since nothing separates them; only the
    // id at the very end is compared.
    ASSERT_TRUE(std::regex_match(s, m, std::regex(R"((\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})(\d{3})(.+))")))
        << s;
    EXPECT_GE(std::stoi(m[1]), 2020);
    int month = std::stoi(m[2]);
    EXPECT_TRUE(month >= 1 && month <= 12);
    std::string pid = std::to_string(getpid());
    ASSERT_GE(s.size(), pid.size());
    EXPECT_EQ(s.substr(s.size() - pid.size()), pid);
}

// ---- context and options ----

TEST(AesdContext, NewContextIsCbcWithReportsOffAndNoKey)
{
    AesdContext *ctx = AesdAlloc();
    ASSERT_NE(ctx, nullptr);
    // 10 is the CBC flag combined with the reports-off flag.
    EXPECT_EQ(ctx->options, 10);
    EXPECT_EQ(ctx->keyRecord, nullptr);
    EXPECT_EQ(ctx->stepCallback, nullptr);
    EXPECT_NE(ctx->generator, nullptr);
    EXPECT_EQ(ctx->generator->unread, 256u - 16u) << "16 bytes drawn for the iv";
    EXPECT_EQ(AesdFree(&ctx), AesdResultOk);
    EXPECT_EQ(ctx, nullptr);
}

// A null argument is an error, but a pointer that is itself null is fine, so cleanup code can free
// a context whose allocation failed.
TEST(AesdContext, FreeOfNullArguments)
{
    EXPECT_EQ(AesdFree(nullptr), AesdResultBadArg1);
    AesdContext *none = nullptr;
    EXPECT_EQ(AesdFree(&none), AesdResultOk);
}

TEST(AesdOptions, ModeOptionsSetTheContextsIv)
{
    Ctx c;
    // ECB clears the context's IV even when the caller supplies one.
    EXPECT_EQ(AesdSetOption(c.ctx, AesdOptionEcb, kIv), AesdResultOk);
    EXPECT_EQ(c.ctx->options, AesdOptionEcb | AesdOptionStepOff);
    EXPECT_EQ(Bytes(c.ctx->iv, c.ctx->iv + 16), Bytes(16, 0));

    EXPECT_EQ(AesdSetOption(c.ctx, AesdOptionCbc, kIv), AesdResultOk);
    EXPECT_EQ(c.ctx->options, AesdOptionCbc | AesdOptionStepOff);
    EXPECT_EQ(Bytes(c.ctx->iv, c.ctx->iv + 16), Bytes(kIv, kIv + 16));

    // Drawing from a copy of the generator predicts the IV without disturbing the real one.
    IsaacState expect = *c.ctx->generator;
    Bytes drawn;
    for (int i = 0; i < 16; ++i)
        drawn.push_back(IsaacNextByte(&expect));
    EXPECT_EQ(AesdSetOption(c.ctx, AesdOptionCbc, nullptr), AesdResultOk);
    EXPECT_EQ(Bytes(c.ctx->iv, c.ctx->iv + 16), drawn) << "drawn from the generator, first byte first";
    // Equal states show that exactly 16 bytes were drawn and that nothing else in the generator
    // moved.
    EXPECT_EQ(memcmp(c.ctx->generator, &expect, sizeof expect), 0);

    // Only the low 16 bits count.
    EXPECT_EQ(AesdSetOption(c.ctx, 0x10001u, nullptr), AesdResultOk);
    EXPECT_EQ(c.ctx->options, AesdOptionEcb | AesdOptionStepOff);
}

// Never expected to do anything: the option tests only need a valid address to store and compare.
int NoReport(const uint8_t *, const char *, int, void *) { return 0; }

// Only CBC without an IV draws from the generator; every other option leaves it alone.
TEST(AesdOptions, OnlyCbcWithoutAnIvAdvancesTheGenerator)
{
    Ctx c;
    // Copies the whole generator state, so the comparison below would notice even a single draw by
    // one of the six calls.
    const IsaacState before = *c.ctx->generator;
    EXPECT_EQ(AesdSetOption(c.ctx, AesdOptionCbc, kIv), AesdResultOk);
    EXPECT_EQ(AesdSetOption(c.ctx, AesdOptionEcb, nullptr), AesdResultOk);
    EXPECT_EQ(AesdSetOption(c.ctx, AesdOptionStepOn, reinterpret_cast<const void *>(&NoReport)), AesdResultOk);
    EXPECT_EQ(AesdSetOption(c.ctx, AesdOptionStepOn, nullptr), AesdResultBadArg3);
    EXPECT_EQ(AesdSetOption(c.ctx, AesdOptionStepOff, nullptr), AesdResultOk);
    EXPECT_EQ(AesdSetOption(c.ctx, 3u, nullptr), AesdResultBadArg2);
    EXPECT_EQ(memcmp(c.ctx->generator, &before, sizeof before), 0);

    EXPECT_EQ(AesdSetOption(c.ctx, AesdOptionCbc, nullptr), AesdResultOk);
    EXPECT_EQ(c.ctx->generator->unread, before.unread - 16);
}

TEST(AesdOptions, OtherValuesChangeNothing)
{
    Ctx c;
    AesdContext before = *c.ctx;
    // An option call takes one flag, so combinations and unknown bits are refused. 0x10000 is
    // refused like 0, because its low 16 bits are zero.
    for (uint32_t opt : {0u, 3u, 5u, 6u, 7u, 9u, 16u, 0x10000u}) {
        EXPECT_EQ(AesdSetOption(c.ctx, opt, kIv), AesdResultBadArg2) << "option " << opt;
        // Compares the context's own bytes, including its IV and the pointers it holds, but not
        // what those pointers lead to.
        EXPECT_EQ(memcmp(c.ctx, &before, sizeof before), 0) << "option " << opt;
    }
    EXPECT_EQ(AesdSetOption(nullptr, AesdOptionEcb, nullptr), AesdResultBadArg1);
}

TEST(AesdOptions, StepReportsOnAndOff)
{
    Ctx c;
    // The option value travels as const void *, so a callback has to be cast to fit.
    EXPECT_EQ(AesdSetOption(c.ctx, AesdOptionStepOn, reinterpret_cast<const void *>(&NoReport)), AesdResultOk);
    EXPECT_EQ(c.ctx->options, AesdOptionCbc | AesdOptionStepOn);
    EXPECT_EQ(c.ctx->stepCallback, &NoReport);

    // This refusal does change state: it turns reports off and drops the earlier callback. A
    // caller that ignores the error is left with no reports.
    EXPECT_EQ(AesdSetOption(c.ctx, AesdOptionStepOn, nullptr), AesdResultBadArg3);
    EXPECT_EQ(c.ctx->options, AesdOptionCbc | AesdOptionStepOff);
    EXPECT_EQ(c.ctx->stepCallback, nullptr);

    // Turned on again so that the following reports-off call has a callback to clear.
    AesdSetOption(c.ctx, AesdOptionStepOn, reinterpret_cast<const void *>(&NoReport));
    EXPECT_EQ(AesdSetOption(c.ctx, AesdOptionStepOff, nullptr), AesdResultOk);
    EXPECT_EQ(c.ctx->options, AesdOptionCbc | AesdOptionStepOff);
    EXPECT_EQ(c.ctx->stepCallback, nullptr);
}

// ---- keys ----

TEST(AesdKeys, LengthsGiveTheirRoundCounts)
{
    AesdContext *ctx = AesdAlloc();
    ASSERT_NE(ctx, nullptr);
    // The round count includes the initial key addition: a 16-byte key has 4 words and 4 + 7 = 11
    // round keys, which take 11 * 16 = 176 bytes.
    const struct {
        uint32_t len, rounds, expanded, words;
    } good[] = {{16, 11, 176, 4}, {24, 13, 208, 6}, {32, 15, 240, 8}};
    // At 64 bytes the buffer covers the longest length tried, so a refusal does not depend on
    // reading past its end.
    Bytes key(64, 0x11);
    for (const auto &g : good) {
        // Importing into a context that already has a key replaces it; no destroy call is needed
        // in between.
        ASSERT_EQ(AesdKeyImport(ctx, key.data(), g.len), AesdResultOk);
        ASSERT_NE(ctx->keyRecord, nullptr);
        EXPECT_EQ(ctx->keyRecord->keyLength, g.len);
        EXPECT_EQ(ctx->keyRecord->roundKeyCount, g.rounds);
        EXPECT_EQ(ctx->keyRecord->expandedLength, g.expanded);
        EXPECT_EQ(ctx->keyRecord->keyWords, g.words);
    }
    // A refused import must keep the old key usable, both the same record and its contents. The
    // last good length was 32, hence the check for 32 below.
    const AesdKey *kept = ctx->keyRecord;
    for (uint32_t bad : {0u, 8u, 15u, 17u, 31u, 33u, 64u}) {
        EXPECT_EQ(AesdKeyImport(ctx, key.data(), bad), AesdResultBadArg3) << bad;
        EXPECT_EQ(ctx->keyRecord, kept);
        EXPECT_EQ(ctx->keyRecord->keyLength, 32u);
    }
    EXPECT_EQ(AesdKeyImport(ctx, nullptr, 16), AesdResultBadArg2);
    EXPECT_EQ(ctx->keyRecord, kept);
    EXPECT_EQ(AesdKeyImport(nullptr, key.data(), 16), AesdResultBadArg1);
    AesdFree(&ctx);
}

TEST(AesdKeys, ExpansionEndsInTheStandardsLastRoundKey)
{
    const struct {
        const char *key, *last;
    } cases[] = {
        {"2B7E151628AED2A6ABF7158809CF4F3C", "D014F9A8C9EE2589E13F0CC8B6630CA6"},
        {"603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4", "FE4890D1E6188D0B046DF344706C631E"},
    };
    for (const auto &c : cases) {
        Bytes key = FromHex(c.key);
        Ctx ctx(key);
        const AesdKey *k = ctx.ctx->keyRecord;
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(ToHex(k->keyData, k->keyLength), c.key);
        // The last round key is the final 16 bytes, at offset 160 of 176 for AES-128 and 224 of
        // 240 for AES-256. A mistake in an earlier round would carry through to it.
        EXPECT_EQ(ToHex(k->expandedKey + k->expandedLength - 16, 16), c.last);
        // The schedule starts with the key itself, which for AES-256 fills the first two round
        // keys.
        EXPECT_EQ(ToHex(k->expandedKey, k->keyLength), c.key);
    }
}

TEST(AesdKeys, ExpandAndDestroyEdges)
{
    EXPECT_EQ(AesdKeyExpand(nullptr), AesdResultBadArg1);
    AesdContext *ctx = AesdAlloc();
    EXPECT_EQ(AesdKeyExpand(ctx), AesdResultNoKey);
    // Unlike AesdFree, AesdKeyDestroy accepts a null argument as success.
    EXPECT_EQ(AesdKeyDestroy(nullptr), AesdResultOk);
    AesdKey *none = nullptr;
    EXPECT_EQ(AesdKeyDestroy(&none), AesdResultOk);
    Bytes key(16, 7);
    ASSERT_EQ(AesdKeyImport(ctx, key.data(), 16), AesdResultOk);
    // Passing the context's own field clears it, so the AesdFree below does not release the record
    // a second time.
    EXPECT_EQ(AesdKeyDestroy(&ctx->keyRecord), AesdResultOk);
    EXPECT_EQ(ctx->keyRecord, nullptr);
    AesdFree(&ctx);
}

// ---- decryption ----

TEST(AesdVectors, DecryptAsPublished)
{
    dov_test::VectorFile file("aes.txt");
    // Pins the number of cases, so one lost from the file fails here instead of shrinking the
    // test.
    ASSERT_EQ(file.size(), 9u);
    for (const auto &c : file) {
        const Bytes &key = c.Get("key");
        const Bytes &ct = c.Get("ciphertext");
        const Bytes &pt = c.Get("plaintext");
        // The presence of an IV decides the mode. Has does not mark the key as read; the Get on
        // the next line does.
        const bool cbc = c.Has("iv");
        // ECB makes no use of the IV, but AesdDecrypt refuses a null one in either mode, so a
        // filler is passed.
        Bytes iv = cbc ? c.Get("iv") : Bytes(kIv, kIv + 16);
        const Bytes iv_before = iv;
        Ctx ctx(key, cbc);
        Bytes out(ct.size(), 0xEE);
        // On entry the length is the capacity of out; on return it is the number of bytes
        // produced.
        uint32_t outLen = static_cast<uint32_t>(out.size());
        ASSERT_EQ(AesdDecrypt(ctx.ctx, ct.data(), static_cast<uint32_t>(ct.size()), out.data(), &outLen, iv.data(), 0),
                  AesdResultOk)
            << c.Name();
        EXPECT_EQ(outLen, ct.size());
        EXPECT_EQ(ToHex(out), ToHex(pt)) << c.Name();
        if (cbc) {
            EXPECT_EQ(iv, Bytes(ct.end() - 16, ct.end())) << c.Name() << ": iv holds the last ciphertext block";
        } else {
            EXPECT_EQ(iv, iv_before) << c.Name() << ": ECB leaves the iv";
        }
    }
    // Must follow the loop, once the lookups have been made.
    file.ExpectAllRead();
}

TEST(AesdDecrypt, MatchesOpensslOnRandomInputs)
{
    std::mt19937 rng(20260107);
    for (int round = 0; round < 150; ++round) {
        // The key length changes each round and the mode every three, so six rounds cover all
        // pairs and 150 rounds give each pair 25 runs. Round 4 has a 24-byte key and, as 4 / 3 is
        // 1, ECB.
        const size_t keyLen = 16 + 8 * (round % 3);
        const bool cbc = (round / 3) % 2 == 0;
        Bytes key = RandomBytes(rng, keyLen), iv = RandomBytes(rng, 16);
        // One to twelve whole blocks. The reference adds no padding, so the ciphertext is exactly
        // as long.
        Bytes pt = RandomBytes(rng, 16 * (1 + rng() % 12));
        Bytes ct = OpensslCrypt(OpensslAes(keyLen, cbc), true, key.data(), iv.data(), pt);
        Ctx ctx(key, cbc);
        Bytes out(ct.size());
        uint32_t outLen = static_cast<uint32_t>(out.size());
        ASSERT_EQ(AesdDecrypt(ctx.ctx, ct.data(), static_cast<uint32_t>(ct.size()), out.data(), &outLen, iv.data(), 0),
                  AesdResultOk);
        ASSERT_EQ(ToHex(out), ToHex(pt)) << keyLen * 8 << (cbc ? " CBC" : " ECB") << " round " << round;
    }
}

// Decrypting in two halves must equal one call. The IV buffer is the only link between them: each
// CBC call leaves its last ciphertext block there.
TEST(AesdDecrypt, CbcChainsAcrossCallsThroughTheIvBuffer)
{
    std::mt19937 rng(9);
    Bytes key = RandomBytes(rng, 32), pt = RandomBytes(rng, 64);
    Bytes ct = OpensslCrypt(EVP_aes_256_cbc(), true, key.data(), kIv, pt);
    Ctx ctx(key);

    Bytes whole(64);
    Bytes iv(kIv, kIv + 16);
    uint32_t len = 64;
    ASSERT_EQ(AesdDecrypt(ctx.ctx, ct.data(), 64, whole.data(), &len, iv.data(), 0), AesdResultOk);

    Bytes halves(64);
    Bytes iv2(kIv, kIv + 16);
    len = 32;
    ASSERT_EQ(AesdDecrypt(ctx.ctx, ct.data(), 32, halves.data(), &len, iv2.data(), 0), AesdResultOk);
    len = 32;
    // Relies on iv2 now holding ciphertext bytes 16 to 31; starting from kIv again would garble
    // the third block.
    ASSERT_EQ(AesdDecrypt(ctx.ctx, ct.data() + 32, 32, halves.data() + 32, &len, iv2.data(), 0), AesdResultOk);
    EXPECT_EQ(whole, pt);
    EXPECT_EQ(halves, pt);
    EXPECT_EQ(iv, iv2);
}

TEST(AesdDecrypt, LeavesTheContextAsItFoundIt)
{
    Ctx ctx;
    Bytes ct(48, 0x33), out(48);
    // A shallow copy, which covers the IV and the pointers in the context. The generator and the
    // key schedule lie behind pointers and are saved separately below.
    AesdContext before = *ctx.ctx;
    IsaacState gen = *ctx.ctx->generator;
    // 240 bytes is the full schedule of the default 32-byte key.
    Bytes expanded(ctx.ctx->keyRecord->expandedKey, ctx.ctx->keyRecord->expandedKey + 240);
    Bytes iv(kIv, kIv + 16);
    uint32_t len = 48;
    ASSERT_EQ(AesdDecrypt(ctx.ctx, ct.data(), 48, out.data(), &len, iv.data(), 0), AesdResultOk);
    EXPECT_EQ(memcmp(ctx.ctx, &before, sizeof before), 0);
    EXPECT_EQ(memcmp(ctx.ctx->generator, &gen, sizeof gen), 0);
    EXPECT_EQ(Bytes(ctx.ctx->keyRecord->expandedKey, ctx.ctx->keyRecord->expandedKey + 240), expanded);
}

// One row of the table below. A false flag passes null for that argument, except key, which leaves
// the context without one. capacity is the output length on entry.
struct DecryptCall {
    const char *name;
    bool ctx, in, out, outLen, iv, key;
    uint32_t inLen, capacity;
    int options;  // -1: as set up (CBC)
    int expect;
    bool lenChanged;  // the output length is set to inLen
};

TEST(AesdDecrypt, ResultCodesAndWhatTheyLeave)
{
    // The rows also fix the order of the checks. Once context, input, input length and output
    // length pointer are accepted, the output length is set to the input length, so later refusals
    // report the size too. A null output then returns success before the IV and key are looked at.
    const DecryptCall cases[] = {
        {"null context", false, true, true, true, true, true, 32, 64, -1, AesdResultBadArg1, false},
        {"null input", true, false, true, true, true, true, 32, 64, -1, AesdResultBadArg2, false},
        {"length 8", true, true, true, true, true, true, 8, 64, -1, AesdResultBadArg3, false},
        {"length 17", true, true, true, true, true, true, 17, 64, -1, AesdResultBadArg3, false},
        {"null output length", true, true, true, false, true, true, 32, 64, -1, AesdResultBadArg5, false},
        {"size query", true, true, false, true, true, true, 32, 0, -1, AesdResultOk, true},
        {"size query without key or iv", true, true, false, true, false, false, 32, 0, -1, AesdResultOk, true},
        {"capacity one block short", true, true, true, true, true, true, 48, 32, -1, AesdResultBufferTooSmall, true},
        {"null iv in CBC", true, true, true, true, false, true, 32, 64, -1, AesdResultBadArg6, true},
        {"null iv in ECB", true, true, true, true, false, true, 32, 64, AesdOptionEcb | AesdOptionStepOff,
         AesdResultBadArg6, true},
        {"no key", true, true, true, true, true, false, 32, 64, -1, AesdResultNoKey, true},
        {"option bit 16", true, true, true, true, true, true, 32, 64, 16 | AesdOptionCbc, AesdResultInvalid, true},
        {"ECB and CBC", true, true, true, true, true, true, 32, 64, AesdOptionEcb | AesdOptionCbc,
         AesdResultInvalid, true},
        {"no options", true, true, true, true, true, true, 32, 64, 0, AesdResultInvalid, true},
    };
    Bytes in(64, 0x5C);
    for (const auto &c : cases) {
        AesdContext *ctx = AesdAlloc();
        ASSERT_NE(ctx, nullptr);
        Bytes key(32, 0x42);
        if (c.key)
            AesdKeyImport(ctx, key.data(), 32);
        // Written straight into the field, because AesdSetOption would refuse these combinations
        // and the check inside AesdDecrypt would not be reached.
        if (c.options >= 0)
            ctx->options = static_cast<uint16_t>(c.options);
        Bytes out(64, 0xEE);
        Bytes iv(kIv, kIv + 16);
        uint32_t outLen = c.capacity;
        int r = AesdDecrypt(c.ctx ? ctx : nullptr, c.in ? in.data() : nullptr, c.inLen, c.out ? out.data() : nullptr,
                            c.outLen ? &outLen : nullptr, c.iv ? iv.data() : nullptr, 0);
        EXPECT_EQ(r, c.expect) << c.name;
        EXPECT_EQ(outLen, c.lenChanged ? c.inLen : c.capacity) << c.name;
        // No case here decrypts anything, so both the output and the caller's IV must come back
        // untouched, even after a success.
        EXPECT_EQ(out, Bytes(64, 0xEE)) << c.name << ": output touched";
        EXPECT_EQ(iv, Bytes(kIv, kIv + 16)) << c.name << ": iv touched";
        AesdFree(&ctx);
    }
}

TEST(AesdDecrypt, EmptyInput)
{
    Ctx ctx;
    // Real one-byte buffers, since a null output would turn the call into a size query.
    uint8_t in[1] = {0}, out[1] = {0xEE};
    Bytes iv(kIv, kIv + 16);
    uint32_t len = 0;
    EXPECT_EQ(AesdDecrypt(ctx.ctx, in, 0, out, &len, iv.data(), 0), AesdResultOk);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(iv, Bytes(kIv, kIv + 16));

    // With the padding flag there is no last byte to inspect: an empty plaintext cannot
    // carry a valid padding, so it is refused as invalid padding.
    len = 0;
    EXPECT_EQ(AesdDecrypt(ctx.ctx, in, 0, out, &len, iv.data(), 1), AesdResultInvalid);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(iv, Bytes(kIv, kIv + 16));
}

// The padding accepted here counts upwards, 01 02 .. n, with the last byte as the count and n from
// 1 to 15. This is not PKCS#7, whose repeated 05 bytes are refused, and a full block of padding is
// refused as well.
TEST(AesdDecrypt, PaddingRemoval)
{
    const struct {
        const char *name;
        Bytes ending;
        int flag;
        int expect;
        uint32_t removed;
    } cases[] = {
        {"01 02 03 04 05", {1, 2, 3, 4, 5}, 1, AesdResultOk, 5},
        {"01", {1}, 1, AesdResultOk, 1},
        {"01 .. 0F", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 1, AesdResultOk, 15},
        {"flag 0xFF", {1, 2}, 0xFF, AesdResultOk, 2},
        {"05 05 05 05 05", {5, 5, 5, 5, 5}, 1, AesdResultInvalid, 0},
        {"00", {0}, 1, AesdResultInvalid, 0},
        {"01 .. 10", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 1, AesdResultInvalid, 0},
        {"01 03", {1, 3}, 1, AesdResultInvalid, 0},
        {"02 01 counts one byte", {2, 1}, 1, AesdResultOk, 1},
        {"flag 0x100 reads as 0", {1, 2, 3}, 0x100, AesdResultOk, 0},
    };
    std::mt19937 rng(13);
    Bytes key = RandomBytes(rng, 32);
    for (const auto &c : cases) {
        Bytes pt = RandomBytes(rng, 48);
        // Keep the byte before the ending from extending the pattern.
        pt[48 - c.ending.size() - 1] = 0xEE;
        // Only the tail is fixed. For the ending 01 03 the count is 3, but the byte before it is
        // 01 instead of 02, so the pattern breaks.
        std::copy(c.ending.begin(), c.ending.end(), pt.end() - c.ending.size());
        Bytes ct = OpensslCrypt(EVP_aes_256_cbc(), true, key.data(), kIv, pt);
        Ctx ctx(key);
        Bytes out(48, 0xAA), iv(kIv, kIv + 16);
        uint32_t len = 48;
        EXPECT_EQ(AesdDecrypt(ctx.ctx, ct.data(), 48, out.data(), &len, iv.data(), c.flag), c.expect) << c.name;
        // Refused padding removes nothing, so the full 48 bytes are reported along with the error.
        EXPECT_EQ(len, 48 - c.removed) << c.name;
        Bytes expect = pt;
        // Removed bytes are zeroed in the output, not just left out of the length: with five
        // removed, len is 43 and bytes 43 to 47 are zero. After a refusal the whole plaintext
        // stays in the buffer.
        std::fill(expect.end() - c.removed, expect.end(), 0);
        EXPECT_EQ(ToHex(out), ToHex(expect)) << c.name;
        // The IV advances even when the padding is refused, because the blocks are decrypted
        // before the padding is checked.
        EXPECT_EQ(iv, Bytes(ct.end() - 16, ct.end())) << c.name;
    }
}

// ---- step reports ----

struct Report {
    std::string step;
    int round;
    Bytes data;
};
// Filled by Record. It is global because these tests give the callback no user pointer through
// which to reach a local list, so each test clears it before the call it measures.
std::vector<Report> g_reports;

// Copies the 16 bytes during the call, so each report keeps the value of its moment whatever later
// steps do to the block.
int Record(const uint8_t *data, const char *step, int round, void *user)
{
    EXPECT_EQ(user, nullptr);
    g_reports.push_back({step, round, Bytes(data, data + 16)});
    return 1;
}

// Builds the expected reports for nr rounds: 3 at the start, 5 for each of the nr - 1 middle
// rounds and 4 at the end, so 5 * nr + 2 in all. AES-128 has 10 rounds and 52 reports.
std::vector<std::pair<std::string, int>> ExpectedSequence(int nr)
{
    std::vector<std::pair<std::string, int>> s = {{"iinput", nr}, {"ik_sch", nr}, {"ik_add", nr}};
    for (int r = nr - 1; r >= 1; --r) {
        s.push_back({"is_row", r});
        s.push_back({"is_box", r});
        s.push_back({"ik_sch", r});
        s.push_back({"ik_add", r});
        s.push_back({"im_col", r});
    }
    // The final steps carry round 1 again, not 0, although they use round key 0. They have no
    // im_col, since the last round does not mix columns.
    s.push_back({"is_row", 1});
    s.push_back({"is_box", 1});
    s.push_back({"ik_sch", 1});
    s.push_back({"ioutput", 1});
    return s;
}

TEST(AesdSteps, ReportsComeInOrderWithTheirRounds)
{
    dov_test::VectorFile file("aes.txt");
    ASSERT_GE(file.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {  // the three FIPS-197 Appendix C single blocks
        const auto &c = file[i];
        const Bytes &key = c.Get("key");
        const Bytes &ct = c.Get("ciphertext");
        const Bytes &pt = c.Get("plaintext");
        // Key words plus six: 10, 12 and 14 rounds for keys of 16, 24 and 32 bytes.
        const int nr = static_cast<int>(key.size() / 4 + 6);
        Ctx ctx(key, false);
        ASSERT_EQ(AesdSetOption(ctx.ctx, AesdOptionStepOn, reinterpret_cast<const void *>(&Record)), AesdResultOk);
        g_reports.clear();
        Bytes block = ct;
        // Works in place and takes no IV, so block holds the plaintext afterwards and no chaining
        // is involved.
        ASSERT_EQ(AesdDecryptBlock(ctx.ctx, block.data(), 16), AesdResultOk);
        EXPECT_EQ(block, pt);

        auto expect = ExpectedSequence(nr);
        ASSERT_EQ(g_reports.size(), static_cast<size_t>(5 * nr + 2));
        ASSERT_EQ(expect.size(), g_reports.size());
        for (size_t k = 0; k < expect.size(); ++k) {
            EXPECT_EQ(g_reports[k].step, expect[k].first) << "report " << k;
            EXPECT_EQ(g_reports[k].round, expect[k].second) << "report " << k;
        }
        EXPECT_EQ(g_reports.front().data, ct);
        EXPECT_EQ(g_reports.back().data, pt);
        const AesdKey *k = ctx.ctx->keyRecord;
        // Decryption starts from the end of the schedule: with 10 rounds the first key used is at
        // offset 160.
        EXPECT_EQ(g_reports[1].data, Bytes(k->expandedKey + 16 * nr, k->expandedKey + 16 * nr + 16));
        // The report before the last is the final ik_sch, which shows the start of the schedule.
        EXPECT_EQ(g_reports[g_reports.size() - 2].data, Bytes(k->expandedKey, k->expandedKey + 16)) << "round key 0";
    }
    file.Cases()[0].Skip("iv");
}

TEST(AesdSteps, EveryBlockReportsAndReportsOffMeansNone)
{
    // A 16-byte key gives 52 reports a block, so four blocks make 208. CBC chaining adds no report
    // of its own.
    Ctx ctx(Bytes(16, 3));
    AesdSetOption(ctx.ctx, AesdOptionStepOn, reinterpret_cast<const void *>(&Record));
    Bytes ct(64, 0x21), out(64), iv(kIv, kIv + 16);
    uint32_t len = 64;
    g_reports.clear();
    ASSERT_EQ(AesdDecrypt(ctx.ctx, ct.data(), 64, out.data(), &len, iv.data(), 0), AesdResultOk);
    EXPECT_EQ(g_reports.size(), 4u * 52u);

    AesdSetOption(ctx.ctx, AesdOptionStepOff, nullptr);
    // Drops the reports of the first run, which would otherwise hide whether the second run made
    // any.
    g_reports.clear();
    len = 64;
    ASSERT_EQ(AesdDecrypt(ctx.ctx, ct.data(), 64, out.data(), &len, iv.data(), 0), AesdResultOk);
    EXPECT_TRUE(g_reports.empty());
}

TEST(AesdSteps, DecryptBlockRefusals)
{
    Ctx ctx;
    uint8_t block[16] = {0};
    EXPECT_EQ(AesdDecryptBlock(nullptr, block, 16), AesdResultBadArg1);
    EXPECT_EQ(AesdDecryptBlock(ctx.ctx, nullptr, 16), AesdResultBadArg2);
    // The length must be a whole block; 15 is refused although the buffer has room for 16.
    EXPECT_EQ(AesdDecryptBlock(ctx.ctx, block, 15), AesdResultBadArg3);
    AesdContext *nokey = AesdAlloc();
    EXPECT_EQ(AesdDecryptBlock(nokey, block, 16), AesdResultNoKey);
    AesdFree(&nokey);
}

// ---- the one-shot path of an AES pen report ----

TEST(AesdOneShot, PenReportSequenceDecryptsA32ByteBody)
{
    std::mt19937 rng(17);
    Bytes key = RandomBytes(rng, 32), iv = RandomBytes(rng, 16), body = RandomBytes(rng, 32);
    Bytes ct = OpensslCrypt(EVP_aes_256_cbc(), true, key.data(), iv.data(), body);
    // Decryption overwrites the IV it is given, so it works on a copy.
    Bytes ivWork = iv;

    AesdContext *ctx = AesdAlloc();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(AesdSetOption(ctx, AesdOptionCbc, ivWork.data()), AesdResultOk);
    EXPECT_EQ(AesdKeyImport(ctx, key.data(), 32), AesdResultOk);
    uint32_t len = 0;
    // A size query: with a null output, neither the zero capacity nor the null IV matters. It sets
    // len to 32, which the next decrypt call takes as its capacity.
    EXPECT_EQ(AesdDecrypt(ctx, ct.data(), 32, nullptr, &len, nullptr, 0), AesdResultOk);
    EXPECT_EQ(len, 32u);
    Bytes out(32);
    EXPECT_EQ(AesdDecrypt(ctx, ct.data(), 32, out.data(), &len, ivWork.data(), 0), AesdResultOk);
    EXPECT_EQ(AesdFree(&ctx), AesdResultOk);
    EXPECT_EQ(out, body);
    // Offset 16 of the 32-byte ciphertext is its last block, which CBC leaves in the IV buffer.
    EXPECT_EQ(ivWork, Bytes(ct.begin() + 16, ct.end()));
}

// Distinct contexts share nothing mutable: threads that each run the one-shot sequence at
// once all get their plaintexts (and the thread sanitizer sees no shared writes).
TEST(AesdOneShot, DistinctContextsOnThreadsAtOnce)
{
    std::mt19937 rng(19);
    Bytes key = RandomBytes(rng, 32), iv = RandomBytes(rng, 16), body = RandomBytes(rng, 32);
    Bytes ct = OpensslCrypt(EVP_aes_256_cbc(), true, key.data(), iv.data(), body);
    // Each thread counts in its own element, so no lock is needed; the assertions wait until the
    // threads have finished.
    int failures[4] = {0, 0, 0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t]() {
            for (int round = 0; round < 50; ++round) {
                // The IV and output are written by the call and so are private to each round. The
                // key, ciphertext and expected body are shared by reference and only read.
                Bytes ivWork = iv, out(32);
                uint32_t len = 32;
                AesdContext *ctx = AesdAlloc();
                // The chain stops at the first failure, so no later call gets a null context.
                bool ok = ctx != nullptr && AesdSetOption(ctx, AesdOptionCbc, ivWork.data()) == AesdResultOk &&
                          AesdKeyImport(ctx, key.data(), 32) == AesdResultOk &&
                          AesdDecrypt(ctx, ct.data(), 32, out.data(), &len, ivWork.data(), 0) == AesdResultOk;
                // Runs after a failure too, and accepts a context that was never allocated.
                AesdFree(&ctx);
                if (!ok || out != body)
                    ++failures[t];
            }
        });
    }
    // The counters may be read only after the joins; before them a thread could still be writing
    // its own.
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
