// SM3: the published and computed vectors, the folded 24- and 20-byte forms, the output
// length rule, padding edges, piecewise updates against OpenSSL and the byte-count carry.
#include "sm3.h"

#include "helpers/vectors.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

using dov_test::Bytes;
using dov_test::FromHex;
using dov_test::ToHex;

const uint8_t kAbc[3] = {0x61, 0x62, 0x63};

// Computes the reference digest with OpenSSL's one-shot call. The checks are EXPECTs, since an
// ASSERT needs a void function, so a failed call still returns md and the caller's comparison
// fails as well.
Bytes OpensslSm3(const Bytes &msg)
{
    Bytes md(32);
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(msg.data(), msg.size(), md.data(), &len, EVP_sm3(), nullptr), 1);
    EXPECT_EQ(len, 32u);
    return md;
}

// Hashes msg with init, one update and final. The buffer is out_len + 8 bytes, all preset to 0xA5,
// so callers compare just the first out_len bytes and can use the rest to see a write past the
// form's end. n goes to sm3_final as it is; out_len sizes the buffer only.
Bytes Incremental(const Bytes &msg, uint8_t n, size_t out_len)
{
    sm3_ctx ctx;
    sm3_init(&ctx);
    sm3_update(&ctx, msg.data(), static_cast<uint32_t>(msg.size()));
    Bytes out(out_len + 8, 0xA5);
    sm3_final(&ctx, n, out.data());
    return out;
}

TEST(Sm3Vectors, DigestAndIncrementalMatchEveryCase)
{
    dov_test::VectorFile file("sm3.txt");
    // Pins the number of cases, so a vector file that lost some cannot pass with fewer checks.
    ASSERT_EQ(file.size(), 7u);
    for (const auto &c : file) {
        const Bytes &msg = c.Get("msg");
        const Bytes &md = c.Get("md");
        Bytes out(32);
        EXPECT_EQ(sm3_digest(static_cast<int>(msg.size()), msg.data(), out.data()), 0);
        EXPECT_EQ(ToHex(out), ToHex(md)) << c.Name();

        Bytes inc = Incremental(msg, 32, 32);
        EXPECT_EQ(ToHex(inc.data(), 32), ToHex(md)) << c.Name();
    }
    file.ExpectAllRead();
}

TEST(Sm3Folded, AbcGivesThe24And20ByteForms)
{
    Bytes abc(kAbc, kAbc + 3);
    Bytes out24 = Incremental(abc, 24, 24);
    EXPECT_EQ(ToHex(out24.data(), 24), "454ED9AA3E1C1A7BF88F7440535B4C028D0023C9F56D44C9");
    for (size_t i = 24; i < out24.size(); ++i)
        EXPECT_EQ(out24[i], 0xA5) << "byte " << i << " beyond the 24-byte form";

    // The 20-byte form is not the 24-byte one cut short: the two part at byte 4 (0x3E against
    // 0xEF), so each needs its own expected string.
    Bytes out20 = Incremental(abc, 20, 20);
    EXPECT_EQ(ToHex(out20.data(), 20), "454ED9AAEFEECE10F88F7440535B4C02F56D44C9");
    for (size_t i = 20; i < out20.size(); ++i)
        EXPECT_EQ(out20[i], 0xA5) << "byte " << i << " beyond the 20-byte form";

    // The buffer has room for a full digest, so a one-shot call that wrote 32 bytes instead of 24
    // would show in the last 8.
    uint8_t d192[32];
    memset(d192, 0xA5, sizeof d192);
    EXPECT_EQ(sm3_digest192(3, kAbc, d192), 0);
    EXPECT_EQ(ToHex(d192, 24), ToHex(out24.data(), 24));
    for (size_t i = 24; i < sizeof d192; ++i)
        EXPECT_EQ(d192[i], 0xA5);
}

TEST(Sm3Final, OutputLengthCountsOnlyItsLow8Bits)
{
    Bytes abc(kAbc, kAbc + 3);
    Bytes full = Incremental(abc, 32, 32);
    // 288 = 0x120: the caller's int narrows to the 8-bit length 32.
    int wide = 288;
    Bytes out = Incremental(abc, static_cast<uint8_t>(wide), 32);
    EXPECT_EQ(ToHex(out.data(), 32), ToHex(full.data(), 32));

    // With out_len 0 the whole 8-byte buffer is guard. The lengths include both neighbours of 32
    // and both ends of the 8-bit range.
    for (int n : {0, 16, 1, 31, 33, 255}) {
        Bytes none = Incremental(abc, static_cast<uint8_t>(n), 0);
        for (uint8_t b : none)
            EXPECT_EQ(b, 0xA5) << "n = " << n << " wrote output";
    }
}

TEST(Sm3Final, OtherLengthsStillAbsorbThePadding)
{
    sm3_ctx ctx;
    sm3_init(&ctx);
    sm3_update(&ctx, kAbc, 3);
    uint8_t unused[32];
    sm3_final(&ctx, 16, unused);
    EXPECT_EQ(ctx.count_low, 64u);  // 3 bytes + 53 padding + 8 length
    EXPECT_EQ(ctx.count_high, 0u);
    uint8_t md[32];
    sm3_digest(3, kAbc, md);
    // The digest is the state words written high byte first: bytes 12 34 56 78 stand for
    // 0x12345678. The casts come before the shifts because a byte of 0x80 or more, promoted to
    // int, does not fit once shifted by 24.
    for (int k = 0; k < 8; ++k) {
        uint32_t w = (uint32_t)md[4 * k] << 24 | (uint32_t)md[4 * k + 1] << 16 |
                     (uint32_t)md[4 * k + 2] << 8 | md[4 * k + 3];
        EXPECT_EQ(ctx.state[k], w) << "word " << k;
    }
}

// Padding takes at least 9 bytes, 0x80 and the 8-byte bit length. 55 + 9 = 64 fills one block
// exactly; 56 + 9 = 65 spills over, and the count ends at 128.
TEST(Sm3Final, PaddingBlocksAt55And56Bytes)
{
    Bytes msg(56);
    for (size_t i = 0; i < msg.size(); ++i)
        msg[i] = static_cast<uint8_t>(i);
    sm3_ctx ctx;
    uint8_t md[32];

    sm3_init(&ctx);
    sm3_update(&ctx, msg.data(), 55);
    sm3_final(&ctx, 32, md);
    EXPECT_EQ(ctx.count_low, 64u) << "55 bytes finish in one block";

    sm3_init(&ctx);
    sm3_update(&ctx, msg.data(), 56);
    sm3_final(&ctx, 32, md);
    EXPECT_EQ(ctx.count_low, 128u) << "56 bytes need a second block";
}

TEST(Sm3Update, ZeroLengthReadsNothing)
{
    sm3_ctx ctx;
    sm3_init(&ctx);
    // Two bytes are left pending first, so the comparison also covers a partly filled block.
    sm3_update(&ctx, kAbc, 2);
    sm3_ctx before = ctx;
    sm3_update(&ctx, nullptr, 0);
    EXPECT_EQ(memcmp(&before, &ctx, sizeof ctx), 0);

    uint8_t md[32];
    EXPECT_EQ(sm3_digest(0, nullptr, md), 0);
    EXPECT_EQ(ToHex(md, 32), "1AB21D8355CFA17F8E61194831E81A8F22BEC8C728FEFB747ED035EB5082AA2B");
}

TEST(Sm3Update, RandomPiecesMatchOpenssl)
{
    // The fixed seed repeats the same lengths and pieces on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(20260103);
    for (int round = 0; round < 300; ++round) {
        size_t len = rng() % 700;
        Bytes msg(len);
        for (auto &b : msg)
            b = static_cast<uint8_t>(rng());

        sm3_ctx ctx;
        sm3_init(&ctx);
        size_t pos = 0;
        while (pos < len) {
            size_t piece;
            switch (rng() % 4) {
            // At pos 100 this gives 64 - 36 = 28 and ends at 128; at a multiple of 64 it gives a
            // whole block.
            case 0: piece = 64 - (pos % 64); break;  // end exactly on a block boundary
            case 1: piece = 64 * (1 + rng() % 3); break;
            case 2: piece = 0; break;
            default: piece = rng() % 80; break;
            }
            // Keeps the last piece inside msg: with len 70 and pos 64, a piece of 128 becomes 6.
            piece = std::min(piece, len - pos);
            sm3_update(&ctx, msg.data() + pos, static_cast<uint32_t>(piece));
            pos += piece;
            // The count includes bytes still waiting for a full block, so its remainder mod 64
            // must follow pos after every piece, empty ones too.
            EXPECT_EQ(ctx.count_low % 64, pos % 64);
        }
        uint8_t md[32];
        sm3_final(&ctx, 32, md);
        ASSERT_EQ(ToHex(md, 32), ToHex(OpensslSm3(msg))) << "length " << len;

        Bytes one(32);
        sm3_digest(static_cast<int>(len), msg.data(), one.data());
        ASSERT_EQ(ToHex(one), ToHex(md, 32));
    }
}

// The output overwrites the first 32 or 24 bytes of the input, so the digest must be finished
// before anything is written. The expected values come from the separate msg, and buf is refilled
// from it because the first call has changed it.
TEST(Sm3Digest, OutMayAliasData)
{
    Bytes msg(100);
    for (size_t i = 0; i < msg.size(); ++i)
        msg[i] = static_cast<uint8_t>(3 * i + 1);
    Bytes expect = OpensslSm3(msg);
    Bytes buf = msg;
    sm3_digest(static_cast<int>(buf.size()), buf.data(), buf.data());
    EXPECT_EQ(ToHex(buf.data(), 32), ToHex(expect));

    Bytes expect24(24);
    sm3_digest192(static_cast<int>(msg.size()), msg.data(), expect24.data());
    buf = msg;
    sm3_digest192(static_cast<int>(buf.size()), buf.data(), buf.data());
    EXPECT_EQ(ToHex(buf.data(), 24), ToHex(expect24));
}

// A negative length names no message: the one-shot functions refuse it before reading data
// (here a heap buffer of one byte) and leave out as it was.
TEST(Sm3Digest, NegativeLengthIsRefusedBeforeDataIsRead)
{
    std::unique_ptr<uint8_t[]> data(new uint8_t[1]{0x61});
    // Taken as unsigned, -1 would be 4294967295 bytes; INT_MIN is the one value whose negation
    // does not fit an int.
    for (int length : {-1, -64, INT_MIN}) {
        Bytes out(32, 0xA5);
        EXPECT_EQ(sm3_digest(length, data.get(), out.data()), -1) << length;
        EXPECT_EQ(out, Bytes(32, 0xA5)) << length;
        EXPECT_EQ(sm3_digest192(length, data.get(), out.data()), -1) << length;
        EXPECT_EQ(out, Bytes(32, 0xA5)) << length;
    }
    // The byte itself still hashes as before.
    Bytes out(32);
    EXPECT_EQ(sm3_digest(1, data.get(), out.data()), 0);
    EXPECT_EQ(ToHex(out), ToHex(OpensslSm3(Bytes{0x61})));
}

TEST(Sm3Update, ByteCountCarriesIntoTheHighWord)
{
    // Pretend 2^32 - 64 bytes were absorbed (a whole number of blocks), then add 80 more.
    Bytes tail(80);
    for (size_t i = 0; i < tail.size(); ++i)
        tail[i] = static_cast<uint8_t>(0xC0 + i);

    sm3_ctx ctx;
    sm3_init(&ctx);
    // The preset count must be a multiple of 64, or the context would claim pending bytes it was
    // never given. The state stays at its initial value, which ref shares. 0xFFFFFFC0 + 80 = 2^32
    // + 16, hence high 1 and low 16.
    ctx.count_low = 0xFFFFFFC0u;
    sm3_update(&ctx, tail.data(), 80);
    EXPECT_EQ(ctx.count_high, 1u);
    EXPECT_EQ(ctx.count_low, 16u);
    uint8_t md[32];
    sm3_final(&ctx, 32, md);

    // The same, by hand: one block of the tail, then the last 16 bytes, 0x80, zeros and the
    // bit length (2^32 + 16) * 8 = 0x00000008 00000080.
    sm3_ctx ref;
    sm3_init(&ref);
    sm3_compress(&ref, tail.data());
    uint8_t block[64] = {0};
    memcpy(block, tail.data() + 64, 16);
    block[16] = 0x80;
    // The bit length fills bytes 56 to 63, high byte first, so byte 59 ends its high word and byte
    // 63 its low word. Were the carry lost, byte 59 would be 0 and the states would differ.
    block[59] = 0x08;
    block[63] = 0x80;
    sm3_compress(&ref, block);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(ctx.state[k], ref.state[k]) << "word " << k;
}

}  // namespace
