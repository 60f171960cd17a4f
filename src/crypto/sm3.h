/*
 * SM3 cryptographic hash (GB/T 32905, 256-bit digest) as an incremental context,
 * plus two one-shot functions. Beside the standard 32-byte digest, sm3_final can
 * emit 24- and 20-byte forms made by XOR-folding the eight chaining words.
 */
#ifndef DOV_CRYPTO_SM3_H
#define DOV_CRYPTO_SM3_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Byte count in two 32-bit words; buffer holds (count_low mod 64) pending bytes. */
typedef struct sm3_ctx {
    uint32_t count_low;
    uint32_t count_high;
    uint32_t state[8];
    uint8_t buffer[64];
} sm3_ctx;

/* 0x80 followed by 63 zero bytes. */
extern const uint8_t sm3_padding[64];

/* Resets the byte count and loads the standard's initial value. */
void sm3_init(sm3_ctx *ctx);

/* One application of the compression function CF to ctx->state with a 64-byte block. */
void sm3_compress(sm3_ctx *ctx, const uint8_t block[64]);

/* Absorbs length bytes of data; a length of 0 does not read data. */
void sm3_update(sm3_ctx *ctx, const uint8_t *data, uint32_t length);

/* Pads and writes, by the low 8 bits of n: 32 bytes (the SM3 digest), 24 or 20 bytes
 * (folded forms), or nothing for any other value. The context is left padded. */
void sm3_final(sm3_ctx *ctx, uint8_t n, uint8_t *out);

/* SM3 of length bytes of data into the 32 bytes at out (out may alias data). 0; a negative
 * length is refused with -1, data not read and out not written. */
int sm3_digest(int length, const uint8_t *data, uint8_t *out);

/* The 24-byte folded form of SM3 of data into out (out may alias data). 0, or -1 for a
 * negative length as sm3_digest. */
int sm3_digest192(int length, const uint8_t *data, uint8_t *out);

#ifdef __cplusplus
}
#endif

#endif
