/* SM3 hash: GB/T 32905 compression, byte-counted incremental context, folded outputs. */
#include "sm3.h"

#include <string.h>

/* The longest padding sm3_final asks for is 64 bytes, when 56 bytes are pending, so one table
   serves every case. */
const uint8_t sm3_padding[64] = {0x80};

static const uint32_t sm3_iv[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                   0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

static uint32_t rotl(uint32_t x, unsigned n)
{
    /* sm3_compress rotates its round constant by j, up to 63, so the count is taken mod 32. A
       count of 0 (j = 32) must return x as it is, because a shift by 32 is undefined in C. */
    n &= 31;
    return n ? (x << n) | (x >> (32 - n)) : x;
}

static uint32_t p0(uint32_t x) { return x ^ rotl(x, 9) ^ rotl(x, 17); }
static uint32_t p1(uint32_t x) { return x ^ rotl(x, 15) ^ rotl(x, 23); }

static uint32_t load_be32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

static void store_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

void sm3_init(sm3_ctx *ctx)
{
    ctx->count_low = 0;
    ctx->count_high = 0;
    memcpy(ctx->state, sm3_iv, sizeof sm3_iv);
}

void sm3_compress(sm3_ctx *ctx, const uint8_t block[64])
{
    /* w needs 68 words, not 64, because w1[j] reads w[j + 4], up to w[67]. */
    uint32_t w[68], w1[64];
    int j;

    for (j = 0; j < 16; ++j)
        w[j] = load_be32(block + 4 * j);
    for (j = 16; j < 68; ++j)
        w[j] = p1(w[j - 16] ^ w[j - 9] ^ rotl(w[j - 3], 15)) ^ rotl(w[j - 13], 7) ^ w[j - 6];
    for (j = 0; j < 64; ++j)
        w1[j] = w[j] ^ w[j + 4];

    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
    uint32_t e = ctx->state[4], f = ctx->state[5], g = ctx->state[6], h = ctx->state[7];

    for (j = 0; j < 64; ++j) {
        uint32_t t = j < 16 ? 0x79CC4519u : 0x7A879D8Au;
        uint32_t a12 = rotl(a, 12);
        uint32_t ss1 = rotl(a12 + e + rotl(t, (unsigned)j), 7);
        uint32_t ss2 = ss1 ^ a12;
        /* Rounds 0 to 15 mix by plain XOR. From round 16 on, ff is the bitwise majority of a, b
           and c, and in gg each bit of e chooses between f and g. */
        uint32_t ff = j < 16 ? (a ^ b ^ c) : ((a & b) | (a & c) | (b & c));
        uint32_t gg = j < 16 ? (e ^ f ^ g) : ((e & f) | (~e & g));
        uint32_t tt1 = ff + d + ss2 + w1[j];
        uint32_t tt2 = gg + h + ss1 + w[j];
        /* The registers move along one place, so each is copied on before it is overwritten. tt1
           and tt2 have already been taken from the old values. */
        d = c;
        c = rotl(b, 9);
        b = a;
        a = tt1;
        h = g;
        g = rotl(f, 19);
        f = e;
        e = p0(tt2);
    }

    /* The old chaining value is XORed back in, so running the rounds backwards does not by itself
       undo the step. */
    ctx->state[0] ^= a;
    ctx->state[1] ^= b;
    ctx->state[2] ^= c;
    ctx->state[3] ^= d;
    ctx->state[4] ^= e;
    ctx->state[5] ^= f;
    ctx->state[6] ^= g;
    ctx->state[7] ^= h;
}

void sm3_update(sm3_ctx *ctx, const uint8_t *data, uint32_t length)
{
    uint32_t left, fill;

    if (length == 0)
        return;

    left = ctx->count_low & 0x3F;
    fill = 64 - left;

    ctx->count_low += length;
    /* An unsigned sum that wrapped is smaller than what was added: 0xFFFFFFF0 + 0x20 gives 0x10,
       so one is carried. */
    if (ctx->count_low < length)
        ctx->count_high += 1;

    /* Pending bytes come before new ones. With 60 pending and 10 new, 4 complete the buffer, it is
       compressed, and the other 6 go to its start, hence left = 0. */
    if (left > 0 && length >= fill) {
        memcpy(ctx->buffer + left, data, fill);
        sm3_compress(ctx, ctx->buffer);
        data += fill;
        length -= fill;
        left = 0;
    }

    while (length >= 64) {
        sm3_compress(ctx, data);
        data += 64;
        length -= 64;
    }

    if (length > 0)
        memcpy(ctx->buffer + left, data, length);
}

void sm3_final(sm3_ctx *ctx, uint8_t n, uint8_t *out)
{
    uint8_t msglen[8];
    /* Bytes become bits by a shift of 3 across both words: 2^29 bytes give low 0 and high 1. This
       must precede the padding, because sm3_update counts padding bytes too. */
    uint32_t high = (ctx->count_low >> 29) | (ctx->count_high << 3);
    uint32_t low = ctx->count_low << 3;
    uint32_t last, padn;
    const uint32_t *v;
    uint32_t words[8];
    int count, k;

    store_be32(msglen, high);
    store_be32(msglen + 4, low);

    last = ctx->count_low & 0x3F;
    /* Padding ends at offset 56 of a block, so the 8 length bytes complete it and trigger the last
       compression. 3 pending bytes take 53 more; 60 pending take 60 and run into a second block. */
    padn = last < 56 ? 56 - last : 120 - last;

    sm3_update(ctx, sm3_padding, padn);
    sm3_update(ctx, msglen, 8);

    v = ctx->state;
    switch (n) {
    case 32:
        for (k = 0; k < 8; ++k)
            words[k] = v[k];
        count = 8;
        break;
    case 24:
        words[0] = v[0] ^ v[1] ^ v[4];
        words[1] = v[1] ^ v[5];
        words[2] = v[2] ^ v[6];
        words[3] = v[3] ^ v[7];
        words[4] = v[2] ^ v[5];
        words[5] = v[3] ^ v[6];
        count = 6;
        break;
    case 20:
        words[0] = v[0] ^ v[1] ^ v[4];
        words[1] = v[1] ^ v[2] ^ v[5];
        words[2] = v[2] ^ v[6];
        words[3] = v[3] ^ v[7];
        words[4] = v[3] ^ v[6];
        count = 5;
        break;
    default:
        return;
    }

    for (k = 0; k < count; ++k)
        store_be32(out + 4 * k, words[k]);
}

/* The digest is made in a buffer of its own and copied out last, so out may alias data.
 * A negative length names no message: it is refused before data is read. */
static int digest_into(int length, const uint8_t *data, uint8_t n, uint8_t *out)
{
    sm3_ctx ctx;
    uint8_t md[32];

    if (length < 0)
        return -1;
    sm3_init(&ctx);
    sm3_update(&ctx, data, (uint32_t)length);
    sm3_final(&ctx, n, md);
    memcpy(out, md, n);
    return 0;
}

int sm3_digest(int length, const uint8_t *data, uint8_t *out)
{
    return digest_into(length, data, 32, out);
}

int sm3_digest192(int length, const uint8_t *data, uint8_t *out)
{
    return digest_into(length, data, 24, out);
}
