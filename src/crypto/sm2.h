/*
 * SM2 signatures (GB/T 32918.2) on the recommended 256-bit curve, with SM3 digests.
 *
 * The curve lives in process-wide state between SM2_Init and SM2_Free; calls must not
 * overlap. All integers exchanged are big-endian fixed-length byte strings. Results:
 * 0 for success, 1 for failure; on failure no out buffer is written.
 */
#ifndef DOV_CRYPTO_SM2_H
#define DOV_CRYPTO_SM2_H

#include <stdint.h>

#include <openssl/bn.h>

#include "ec_operations.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Byte 0: form marker (0x04), never read; bytes 1-32: x; bytes 33-64: y. */
typedef unsigned char SM2_PublicKey[65];
/* Bytes 0-31: r; bytes 32-63: s. */
typedef unsigned char SM2_Signature[64];

/* Curve constants as hexadecimal text, most significant digit first. */
typedef struct sm2_curve_text {
    const char *p, *a, *b, *n, *gx, *gy, *h;
} sm2_curve_text;

extern const sm2_curve_text SM2_RecommendedCurve;

extern ec_group *g_sm2Group;     /* null when no curve is set up */
extern ec_point *g_sm2Generator; /* G as (Gx, Gy, 1); null when no curve is set up */
extern uint32_t g_sm2KeyBits;    /* 256 */
extern uint32_t g_sm2DigestBits; /* 256 */

int SM2_Init(void);
int SM2_Free(void);
int SM2_GetE(const unsigned char *message, uint32_t messageLen, const unsigned char *userId,
             uint16_t userIdLen, const SM2_PublicKey publicKey, unsigned char e[32]);
int SM2_Sign(const unsigned char e[32], const unsigned char d[32], SM2_Signature signature);

int SM2_InitCurve(void);
/* Keeps a complete existing set-up whatever the arguments; discards a half one. */
int SM2_SetCurve(int curveType, uint32_t bits, const char *p, const char *a, const char *b,
                 const char *n, const char *gx, const char *gy, const char *h);
int SM2_FreeCurve(void);
int SM2_GetZ(const unsigned char *userId, uint16_t userIdLen, const unsigned char *publicKey,
             uint32_t publicKeyLen, unsigned char *z);
int SM2_GetEWithLen(const unsigned char *message, uint32_t messageLen, const unsigned char *userId,
                    uint16_t userIdLen, const unsigned char *publicKey, uint32_t publicKeyLen,
                    unsigned char *e, uint32_t *eLen);
/* *signatureLen: room on entry; on exit the bytes written (64), the bytes needed (64,
 * result 1) or 0 when signing failed. */
int SM2_SignWithLen(const unsigned char *e, uint32_t eLen, const unsigned char *d, uint32_t dLen,
                    unsigned char *signature, uint32_t *signatureLen);
/* Refuses (1) a private key outside 1 to n - 2, and a set-up of fewer than 8 key bits,
 * before drawing any nonce. */
int sm2_sign_core(unsigned char *signature, const ec_group *group, const ec_point *generator,
                  const BIGNUM *d, const unsigned char *e);
/* Writes the magnitude into exactly len bytes with leading zeros; returns the count of
 * significant bytes, or -1 (nothing written) when it does not fit. */
int bn_bn2bin_fixed(const BIGNUM *number, int len, unsigned char *out);

#ifdef __cplusplus
}
#endif

#endif
