/*
 * Random bits from the SEAL 2.0 stream generator (Rogaway and Coppersmith), run under
 * a fresh 20-byte key and 32-bit nonce from the operating system for every call.
 * Output comes in groups of four 32-bit words, each word stored little-endian.
 */
#ifndef DOV_CRYPTO_SEAL_RANDOM_H
#define DOV_CRYPTO_SEAL_RANDOM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 256 words of R give 64 segments of 256 words: at most 524,288 bits per call. */
#define SEAL_MAX_BITS 524288

typedef struct seal_ctx {
    uint32_t T[512];
    uint32_t S[256];
    uint32_t R[256];
} seal_ctx;

/* Writes nbits rounded up to a multiple of 128 bits (at least 16 bytes) to out.
 * 0 on success; 1, out untouched, when nbits is negative or above SEAL_MAX_BITS,
 * when there is no memory for the tables or when the random source fails. */
int random_bits(int nbits, unsigned char *out);

/* Fills T, S and R from the key; 1 (nothing done) when ctx is null, else 0. */
int seal_make_tables(const unsigned char key[20], seal_ctx *ctx);

/* Writes keystream for the nonce, group by group, until at least nbits bits are out;
 * out receives the 32-bit words, each stored little-endian. Always 0. */
int seal_generate(const seal_ctx *ctx, uint32_t nonce, int nbits, void *out);

/* The table function G: the SHA-0 compression of the block (i, 0, ..., 0) under the
 * key read as five big-endian words. Always 0. */
int seal_g(const unsigned char key[20], uint32_t i, uint32_t out[5]);

#ifdef __cplusplus
}
#endif

#endif
