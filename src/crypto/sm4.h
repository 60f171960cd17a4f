/*
 * SM4 block cipher (GB/T 32907: 128-bit block, 128-bit key, 32 rounds), decryption only,
 * in ECB and CBC mode over whole 16-byte blocks. Words are big-endian as in the standard.
 * No heap allocation; round keys and the CBC chaining block live on the stack of one call.
 */
#ifndef DOV_CRYPTO_SM4_H
#define DOV_CRYPTO_SM4_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SM4_MODE_ECB 0
#define SM4_MODE_CBC 1

extern const uint8_t SM4_Sbox[256];
extern const uint32_t SM4_FK[4];
extern const uint32_t SM4_CK[32];

typedef struct SM4_RoundKeys {
    uint32_t rk[32];
} SM4_RoundKeys;

/* Decrypts len bytes of in into out under the 16-byte key; mode 0 is ECB (iv not looked
 * at, may be null), mode 1 is CBC from the 16 bytes at iv (never written).
 * Refuses with -1, writing nothing, in this order: out, in or key null or len <= 0;
 * len not a multiple of 16; mode neither 0 nor 1; CBC with a null iv.
 * Otherwise returns len minus the last output byte (unsigned); no padding is checked or
 * removed. In ECB mode out may equal in; in CBC mode they must not overlap. */
int SM4_Decrypt(const uint8_t *iv, uint8_t *out, int len, const uint8_t *in, const uint8_t *key,
                uint8_t mode);

/* The inner steps; they check nothing (len a positive multiple of 16). */
int SM4_CbcDecrypt(const uint8_t iv[16], uint8_t *out, int len, const uint8_t *in,
                   const uint8_t key[16]);
int SM4_EcbDecrypt(uint8_t *out, int len, const uint8_t *in, const uint8_t key[16]);
void SM4_DecryptBlock(const uint8_t in[16], uint8_t out[16], const SM4_RoundKeys *rk);
void SM4_KeySchedule(const uint8_t key[16], SM4_RoundKeys *rk);
uint32_t SM4_RoundT(uint32_t x);
uint32_t SM4_KeyT(uint32_t x);
uint8_t SM4_SubByte(uint8_t b);
uint32_t SM4_LoadBE32(const uint8_t *p);

/* out[i] = a[i] ^ b[i] for i < len (out may be a or b); returns len. */
unsigned XorBytes(const uint8_t *a, const uint8_t *b, uint8_t *out, unsigned len);

#ifdef __cplusplus
}
#endif

#endif
