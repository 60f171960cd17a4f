/*
 * Textbook (unpadded) RSA on little-endian byte strings: out = in^exp mod mod.
 * Input, modulus and output are (modBits + 7) / 8 bytes, the exponent (expBits + 7) / 8;
 * byte 0 is the least significant. The arithmetic is Crypto++'s Integer.
 */
#ifndef DOV_CRYPTO_RSA_RAW_H
#define DOV_CRYPTO_RSA_RAW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when output holds the result, zero-filled at its high end to the modulus length;
 * 1, output not written, for modBits 0, a work buffer that cannot be allocated, or an
 * error raised by the big-integer library. Only the first L_mod bytes of input and
 * output are touched. */
uint8_t RsaRawTransform(const uint8_t *input, const uint8_t *exponent, const uint8_t *modulus,
                        uint8_t *output, uint32_t expBits, uint32_t modBits);

/* Bit length of the little-endian number of length bytes (0 for zero or length 0). */
int BitLengthLE(const uint8_t *bytes, int length);

/* dst = src reversed; dst may be src itself (in-place swap), otherwise no overlap. */
void ReverseBytes(uint8_t *dst, const uint8_t *src, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
