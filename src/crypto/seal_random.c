/*
 * SEAL 2.0 keystream as the source of the SM2 nonce. Every call draws its own key and
 * nonce from the operating system, builds the tables, writes the requested bits and
 * wipes everything it made.
 */
#if defined(__linux__) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE
#endif
#include "seal_random.h"

#include <openssl/crypto.h>
#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#else
#include <errno.h>
#include <sys/random.h>
#endif

enum { SEAL_SEGMENTS = 64, SEAL_SEED_BYTES = 24 };

static uint32_t rotl(uint32_t v, unsigned n)
{
    return (v << n) | (v >> (32 - n));
}

static uint32_t rotr(uint32_t v, unsigned n)
{
    return (v >> n) | (v << (32 - n));
}

static uint32_t load_be32(const unsigned char *b)
{
    return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
}

static void store_le32(unsigned char *b, uint32_t v)
{
    b[0] = (unsigned char)v;
    b[1] = (unsigned char)(v >> 8);
    b[2] = (unsigned char)(v >> 16);
    b[3] = (unsigned char)(v >> 24);
}

int seal_g(const unsigned char key[20], uint32_t i, uint32_t out[5])
{
    uint32_t h[5], w[80] = {i};
    for (int k = 0; k < 5; ++k)
        h[k] = load_be32(key + 4 * k);
    /* SHA-0's expansion: no one-bit rotation. */
    for (int t = 16; t < 80; ++t)
        w[t] = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];

    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        uint32_t next = rotl(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = next;
    }
    out[0] = h[0] + a;
    out[1] = h[1] + b;
    out[2] = h[2] + c;
    out[3] = h[3] + d;
    out[4] = h[4] + e;
    return 0;
}

/* table[k] = F(first + k), where F(j) is word j mod 5 of G(key, j div 5); G runs once
 * for each run of indices that share j div 5. */
static void fill_table(const unsigned char key[20], uint32_t *table, int count, uint32_t first)
{
    uint32_t g[5];
    uint32_t have = UINT32_MAX;
    for (int k = 0; k < count; ++k) {
        uint32_t j = first + (uint32_t)k;
        if (j / 5 != have) {
            have = j / 5;
            seal_g(key, have, g);
        }
        table[k] = g[j % 5];
    }
}

int seal_make_tables(const unsigned char key[20], seal_ctx *ctx)
{
    if (ctx == NULL)
        return 1;
    fill_table(key, ctx->T, 512, 0);
    fill_table(key, ctx->S, 256, 0x1000);
    /* All of R, so that every segment a call may reach has its words. */
    fill_table(key, ctx->R, 256, 0x2000);
    return 0;
}

/* y += T[x & 0x7fc / 4]; x >>>= 9 */
static void t_step(const seal_ctx *ctx, uint32_t *x, uint32_t *y)
{
    *y += ctx->T[(*x & 0x7fc) >> 2];
    *x = rotr(*x, 9);
}

static void t_pass(const seal_ctx *ctx, uint32_t *a, uint32_t *b, uint32_t *c, uint32_t *d)
{
    t_step(ctx, a, b);
    t_step(ctx, b, c);
    t_step(ctx, c, d);
    t_step(ctx, d, a);
}

int seal_generate(const seal_ctx *ctx, uint32_t nonce, int nbits, void *out)
{
    unsigned char *dst = out;
    uint32_t count = 0;
    const uint32_t wanted = (uint32_t)nbits;
    const uint32_t *T = ctx->T, *S = ctx->S;

    /* The segment bound never ends a valid request early; it also keeps every
     * request inside the 64 segments that R has words for. */
    for (int l = 0; l < nbits / 8192 + 1 && l < SEAL_SEGMENTS; ++l) {
        const uint32_t *r = ctx->R + 4 * l;
        uint32_t A = nonce ^ r[0], B = rotr(nonce, 8) ^ r[1];
        uint32_t C = rotr(nonce, 16) ^ r[2], D = rotr(nonce, 24) ^ r[3];
        t_pass(ctx, &A, &B, &C, &D);
        t_pass(ctx, &A, &B, &C, &D);
        const uint32_t n1 = D, n2 = B, n3 = A, n4 = C;
        t_pass(ctx, &A, &B, &C, &D);

        for (int i = 0; i < 64; ++i) {
            uint32_t P = A & 0x7fc, Q;
            B += T[P >> 2]; A = rotr(A, 9); B ^= A;
            Q = B & 0x7fc;
            C ^= T[Q >> 2]; B = rotr(B, 9); C += B;
            P = (P + C) & 0x7fc;
            D += T[P >> 2]; C = rotr(C, 9); D ^= C;
            Q = (Q + D) & 0x7fc;
            A ^= T[Q >> 2]; D = rotr(D, 9); A += D;
            P = (P + A) & 0x7fc;
            B ^= T[P >> 2]; A = rotr(A, 9);
            Q = (Q + B) & 0x7fc;
            C += T[Q >> 2]; B = rotr(B, 9);
            P = (P + C) & 0x7fc;
            D ^= T[P >> 2]; C = rotr(C, 9);
            Q = (Q + D) & 0x7fc;
            A += T[Q >> 2]; D = rotr(D, 9);

            store_le32(dst, B + S[4 * i]);
            store_le32(dst + 4, C ^ S[4 * i + 1]);
            store_le32(dst + 8, D + S[4 * i + 2]);
            store_le32(dst + 12, A ^ S[4 * i + 3]);
            dst += 16;
            count += 4;
            if (count * 32u >= wanted)
                return 0;

            if (i % 2 == 0) {
                A += n1;
                C += n2;
            } else {
                A += n3;
                C += n4;
            }
        }
    }
    return 0;
}

/* 0 when len strong random bytes are in buf. */
static int os_random(unsigned char *buf, size_t len)
{
#if defined(_WIN32)
    return BCryptGenRandom(NULL, buf, (ULONG)len, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0 ? 0 : 1;
#else
    while (len > 0) {
        ssize_t got = getrandom(buf, len, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        buf += got;
        len -= (size_t)got;
    }
    return 0;
#endif
}

int random_bits(int nbits, unsigned char *out)
{
    if (nbits < 0 || nbits > SEAL_MAX_BITS)
        return 1;
    seal_ctx *ctx = malloc(sizeof *ctx);
    if (ctx == NULL)
        return 1;
    unsigned char seed[SEAL_SEED_BYTES];
    int result = 1;
    if (os_random(seed, sizeof seed) == 0) {
        uint32_t nonce = (uint32_t)seed[20] | ((uint32_t)seed[21] << 8) |
                         ((uint32_t)seed[22] << 16) | ((uint32_t)seed[23] << 24);
        seal_make_tables(seed, ctx);
        seal_generate(ctx, nonce, nbits, out);
        result = 0;
    }
    /* Key, nonce and tables decide the bits handed out: leave none of them behind. */
    OPENSSL_cleanse(seed, sizeof seed);
    OPENSSL_cleanse(ctx, sizeof *ctx);
    free(ctx);
    return result;
}
