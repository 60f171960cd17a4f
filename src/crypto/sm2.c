/*
 * SM2 signing (GB/T 32918.2, steps A1 to A7) on the recommended curve, over the
 * Jacobian arithmetic of ec_operations, SM3 digests and SEAL nonces.
 */
#include "sm2.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#endif

#include "seal_random.h"
#include "sm3.h"

/* GB/T 32918.5 recommended 256-bit prime curve: a = p - 3, cofactor 1. */
const sm2_curve_text SM2_RecommendedCurve = {
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF",
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC",
    "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93",
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123",
    "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7",
    "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0",
    "1",
};

/* SM2_SetCurve fills both pointers together and SM2_FreeCurve clears both; the module owns the
   records. They are plain globals, so set-up and release must not overlap a digest or signature
   running on another thread. */
ec_group *g_sm2Group = NULL;
ec_point *g_sm2Generator = NULL;
/* Sizes the coordinates, the private key and the nonce; the digest size below sets the length of e
   and of each signature half. SM2_SetCurve gives both the same value, and SM2_FreeCurve leaves
   them as they are. */
uint32_t g_sm2KeyBits = 256;
uint32_t g_sm2DigestBits = 256;

enum { SM3_BYTES = 32 };

static int curve_ready(void)
{
    return g_sm2Group != NULL && g_sm2Generator != NULL;
}

int SM2_Init(void)
{
    return SM2_InitCurve();
}

int SM2_Free(void)
{
    SM2_FreeCurve();
    return 0;
}

/* Fixed-size form for a 256-bit curve: 65 is one leading byte plus two 32-byte coordinates. Under
   a 192-bit set-up SM2_GetZ expects 2 * 24 + 1 = 49 and the call returns 1. */
int SM2_GetE(const unsigned char *message, uint32_t messageLen, const unsigned char *userId,
             uint16_t userIdLen, const SM2_PublicKey publicKey, unsigned char e[32])
{
    uint32_t eLen = 32;
    return SM2_GetEWithLen(message, messageLen, userId, userIdLen, publicKey, 65, e, &eLen);
}

int SM2_Sign(const unsigned char e[32], const unsigned char d[32], SM2_Signature signature)
{
    uint32_t signatureLen = 64;
    return SM2_SignWithLen(e, 32, d, 32, signature, &signatureLen);
}

int SM2_InitCurve(void)
{
    const sm2_curve_text *c = &SM2_RecommendedCurve;
    return SM2_SetCurve(0, 256, c->p, c->a, c->b, c->n, c->gx, c->gy, c->h);
}

int SM2_SetCurve(int curveType, uint32_t bits, const char *p, const char *a, const char *b,
                 const char *n, const char *gx, const char *gy, const char *h)
{
    (void)curveType;
    /* A loaded curve stays: a second call returns 0 and ignores its arguments. To change curves,
       call SM2_FreeCurve first. */
    if (curve_ready())
        return 0;
    /* A half set-up is of no use: start again from nothing. */
    ec_group_free(g_sm2Group);
    g_sm2Group = NULL;
    ec_point_free(g_sm2Generator);
    g_sm2Generator = NULL;

    enum { P, A, B, N, GX, GY, GZ, H, COUNT };
    BIGNUM *num[COUNT] = {NULL};
    ec_point *generator = NULL;
    ec_group *group = NULL;
    int result = 1;
    for (int i = 0; i < COUNT; ++i)
        if ((num[i] = BN_new()) == NULL)
            goto done;
    if ((generator = ec_point_new()) == NULL)
        goto done;
    if ((group = ec_group_new()) == NULL)
        goto done;

    /* The sizes change only after every allocation has succeeded, so running out of memory above
       leaves the old ones in force. */
    g_sm2KeyBits = bits;
    g_sm2DigestBits = bits;
    BN_hex2bn(&num[P], p);
    BN_hex2bn(&num[A], a);
    BN_hex2bn(&num[B], b);
    BN_hex2bn(&num[N], n);
    BN_hex2bn(&num[GX], gx);
    BN_hex2bn(&num[GY], gy);
    BN_hex2bn(&num[H], h);
    ec_point_set_xyz(group, num[P], num[A], num[B]);
    ec_group_set_order(group, num[N]);
    ec_group_set_cofactor(group, num[H]);
    /* Z = 1 marks the generator as affine. ec_point_mul passes it as the second operand of its
       additions and subtractions, where ec_point_add then takes its shorter path. */
    BN_dec2bn(&num[GZ], "1");
    ec_point_set_xyz(generator, num[GX], num[GY], num[GZ]);

    g_sm2Group = group;
    g_sm2Generator = generator;
    /* The globals own the records now; clearing the locals keeps the shared clean-up below from
       freeing them. The numbers in num can go, since the setters copied their values. */
    group = NULL;
    generator = NULL;
    result = 0;
done:
    ec_group_free(group);
    ec_point_free(generator);
    for (int i = 0; i < COUNT; ++i)
        BN_free(num[i]);
    return result;
}

int SM2_FreeCurve(void)
{
    ec_group_free(g_sm2Group);
    g_sm2Group = NULL;
    ec_point_free(g_sm2Generator);
    g_sm2Generator = NULL;
    return 0;
}

/* Hashes the signer's identity, the curve and the public key into z. Returns 1 without writing z
   when no curve is loaded, the key length does not fit the curve, memory runs out or a number
   overflows its field. */
int SM2_GetZ(const unsigned char *userId, uint16_t userIdLen, const unsigned char *publicKey,
             uint32_t publicKeyLen, unsigned char *z)
{
    if (!curve_ready())
        return 1;
    const int field = (int)(g_sm2KeyBits / 8);
    if (publicKey == NULL || publicKeyLen != 2u * (uint32_t)field + 1)
        return 1;

    /* ENTL || ID || a || b || Gx || Gy || x || y */
    const size_t len = 2 + (size_t)userIdLen + 6 * (size_t)field;
    /* For a 16-byte ID on a 256-bit curve this is 2 + 16 + 6 * 32 = 210 bytes. */
    unsigned char *id_string = malloc(len);
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new();
    BIGNUM *gx = BN_new(), *gy = BN_new(), *gz = BN_new();
    int result = 1;
    if (id_string == NULL || p == NULL || a == NULL || b == NULL || gx == NULL || gy == NULL ||
        gz == NULL)
        goto done;

    /* p and gz are fetched only because the getter fills three numbers; neither enters the hash. */
    ec_point_get_xyz(g_sm2Group, p, a, b);
    ec_point_get_xyz(g_sm2Generator, gx, gy, gz);
    /* The bit length of the ID, kept to 16 bits as the standard's ENTL field. */
    const uint16_t entl = htons((uint16_t)(8u * userIdLen));
    /* Network order puts the high byte first on any host: a 16-byte ID has 128 bits and is stored
       as 00 80. */
    memcpy(id_string, &entl, 2);
    unsigned char *at = id_string + 2;
    if (userIdLen > 0)
        memcpy(at, userId, userIdLen);
    at += userIdLen;
    /* The curve's numbers fit their fields whenever the set-up's size matches its
     * strings; a field left unwritten would put uninitialised bytes into Z. */
    if (bn_bn2bin_fixed(a, field, at) < 0 || bn_bn2bin_fixed(b, field, at + field) < 0 ||
        bn_bn2bin_fixed(gx, field, at + 2 * field) < 0 ||
        bn_bn2bin_fixed(gy, field, at + 3 * field) < 0)
        goto done;
    /* x and y already lie side by side as big-endian fields, so one copy takes both; the key's
       leading byte is skipped. */
    memcpy(at + 4 * field, publicKey + 1, 2 * (size_t)field);
    sm3_digest((int)len, id_string, z);
    result = 0;
done:
    free(id_string);
    BN_free(p);
    BN_free(a);
    BN_free(b);
    BN_free(gx);
    BN_free(gy);
    BN_free(gz);
    return result;
}

/* Computes e as the digest of Z followed by the message. eLen is output only, set on success and
   not read as a capacity, so e must have room for the whole digest. */
int SM2_GetEWithLen(const unsigned char *message, uint32_t messageLen, const unsigned char *userId,
                    uint16_t userIdLen, const unsigned char *publicKey, uint32_t publicKeyLen,
                    unsigned char *e, uint32_t *eLen)
{
    /* The digest takes an int length: longer messages cannot be hashed. */
    if (messageLen > (uint32_t)INT_MAX - SM3_BYTES)
        return 1;
    unsigned char z[SM3_BYTES];
    if (SM2_GetZ(userId, userIdLen, publicKey, publicKeyLen, z) != 0)
        return 1;
    const int len = (int)messageLen + SM3_BYTES;
    unsigned char *buffer = malloc((size_t)len);
    if (buffer == NULL)
        return 1;
    memcpy(buffer, z, SM3_BYTES);
    /* An empty message may come with a null pointer; e is then the digest of Z alone. */
    if (messageLen > 0)
        memcpy(buffer + SM3_BYTES, message, messageLen);

    int result = 0;
    if (g_sm2DigestBits == 256)
        sm3_digest(len, buffer, e);
    else if (g_sm2DigestBits == 192)
        sm3_digest192(len, buffer, e);
    else
        result = 1;
    free(buffer);
    if (result == 0)
        *eLen = g_sm2DigestBits / 8;
    return result;
}

/* On entry signatureLen is the capacity, on return the size written. A capacity of 63 on a 256-bit
   curve returns 1 with 64 stored, so a caller can ask for the size; a failure in the signing
   itself stores 0. */
int SM2_SignWithLen(const unsigned char *e, uint32_t eLen, const unsigned char *d, uint32_t dLen,
                    unsigned char *signature, uint32_t *signatureLen)
{
    if (!curve_ready())
        return 1;
    if (signature == NULL || signatureLen == NULL)
        return 1;
    const uint32_t needed = 2 * (g_sm2DigestBits / 8);
    if (*signatureLen < needed) {
        *signatureLen = needed;
        return 1;
    }
    if (e == NULL || eLen != g_sm2DigestBits / 8)
        return 1;
    if (d == NULL || dLen != g_sm2KeyBits / 8)
        return 1;
    BIGNUM *key = BN_new();
    if (key == NULL)
        return 1;
    if (BN_bin2bn(d, (int)dLen, key) == NULL) {
        BN_free(key);
        return 1;
    }
    int result = sm2_sign_core(signature, g_sm2Group, g_sm2Generator, key, e);
    /* Wipes this copy of the private key before its memory is released. */
    BN_clear_free(key);
    *signatureLen = result == 0 ? needed : 0;
    return result;
}

/* The work values of one signature. */
typedef struct sign_work {
    BN_CTX *ctx;
    /* All of these belong to ctx and end with it; they must not be freed one by one. */
    BIGNUM *e, *n, *n_minus_2, *k, *x1, *y1, *z1, *r, *r_plus_k, *rd, *u, *w, *s, *one, *out;
    ec_point *R;
    unsigned char *nonce;
    size_t nonce_len;
} sign_work;

/* May return 0 with only part of the work values made, so work_close has to follow in either case;
   the zeroing lets it tell what exists. */
static int work_open(sign_work *w)
{
    memset(w, 0, sizeof *w);
    /* random_bits writes whole 16-byte groups, so the buffer is rounded up: 256 bits need 32
       bytes, and 192 bits also need 32, not 24. */
    w->nonce_len = (g_sm2KeyBits + 127) / 128 * 16;
    w->ctx = BN_CTX_new();
    if (w->ctx != NULL)
        BN_CTX_start(w->ctx);
    w->R = ec_point_new();
    w->nonce = malloc(w->nonce_len);
    if (w->ctx == NULL || w->R == NULL || w->nonce == NULL)
        return 0;
    BIGNUM **all[] = {&w->e,  &w->n,  &w->n_minus_2, &w->k,  &w->x1, &w->y1,  &w->z1, &w->r,
                      &w->r_plus_k, &w->rd, &w->u, &w->w, &w->s, &w->one, &w->out};
    for (size_t i = 0; i < sizeof all / sizeof all[0]; ++i)
        *all[i] = BN_CTX_get(w->ctx);
    /* Once BN_CTX_get fails, later calls on that context fail too, so testing the last number
       fetched covers them all. out must therefore stay last in the list. */
    return w->out != NULL && BN_dec2bn(&w->one, "1");
}

static void work_close(sign_work *w)
{
    if (w->ctx != NULL) {
        BN_CTX_end(w->ctx);
        BN_CTX_free(w->ctx); /* clears the numbers it held, k among them */
    }
    ec_point_free(w->R);
    if (w->nonce != NULL) {
        OPENSSL_cleanse(w->nonce, w->nonce_len);
        free(w->nonce);
    }
}

/* GB/T 32918 requires 1 <= d <= n - 2; for d = n - 1 no s exists at all. */
static int private_key_usable(sign_work *w, const BIGNUM *d)
{
    /* w->n must hold the group order before this call. A failed subtraction also counts as an
       unusable key. */
    return !BN_is_negative(d) && !BN_is_zero(d) && BN_sub(w->n_minus_2, w->n, w->one) &&
           BN_sub(w->n_minus_2, w->n_minus_2, w->one) && BN_cmp(d, w->n_minus_2) <= 0;
}

typedef enum { ATTEMPT_FAILED, ATTEMPT_RETRY, ATTEMPT_SIGNED } attempt;

/* One nonce draw; the retry tests come in the order k = 0, R at infinity, r = 0,
 * r + k = n, s = 0. */
static attempt sign_attempt(sign_work *w, const ec_group *group, const ec_point *generator,
                            const BIGNUM *d)
{
    const int field = (int)(g_sm2KeyBits / 8);
    if (random_bits((int)g_sm2KeyBits, w->nonce) != 0)
        return ATTEMPT_FAILED;
    if (BN_bin2bn(w->nonce, field, w->k) == NULL || !BN_nnmod(w->k, w->k, w->n, w->ctx))
        return ATTEMPT_FAILED;
    if (BN_is_zero(w->k))
        return ATTEMPT_RETRY;

    if (!ec_point_mul(group, w->R, w->k, generator))
        return ATTEMPT_FAILED;
    /* This test must precede the affine conversion, which turns infinity into (0, 0, 1) and would
       let x1 = 0 pass as a real coordinate. */
    if (ec_point_is_infinity(group, w->R))
        return ATTEMPT_RETRY;
    if (!ec_point_to_affine(group, w->R, w->R))
        return ATTEMPT_FAILED;
    ec_point_get_xyz(w->R, w->x1, w->y1, w->z1);

    /* r = (e + x1) mod n */
    if (!BN_add(w->r, w->e, w->x1) || !BN_nnmod(w->r, w->r, w->n, w->ctx))
        return ATTEMPT_FAILED;
    if (BN_is_zero(w->r))
        return ATTEMPT_RETRY;
    if (!BN_add(w->r_plus_k, w->r, w->k))
        return ATTEMPT_FAILED;
    /* Both terms are below n, so their sum is 0 mod n only when it equals n. Then k = -r and s
       becomes n - r whatever d is: with n = 11, r = 4, k = 7, d = 2, s = (7 - 8) / 3 = 7. */
    if (BN_cmp(w->r_plus_k, w->n) == 0)
        return ATTEMPT_RETRY;

    /* s = (1 + d)^-1 (k - r d) mod n */
    if (!BN_mul(w->rd, w->r, d, w->ctx) || !BN_sub(w->u, w->k, w->rd) ||
        !BN_add(w->w, w->one, d) || !bn_mod_div(w->s, w->u, w->w, w->n))
        return ATTEMPT_FAILED;
    /* k - r d may be negative, yet bn_mod_div returns s in [0, n): with n = 11, d = 2, k = 5, r =
       4, it is -3 / 3 = 10. */
    if (BN_is_zero(w->s))
        return ATTEMPT_RETRY;
    return ATTEMPT_SIGNED;
}

/* Buffer lengths are not passed: e must hold g_sm2KeyBits / 8 bytes and signature twice
   g_sm2DigestBits / 8. SM2_SignWithLen checks both before it calls. */
int sm2_sign_core(unsigned char *signature, const ec_group *group, const ec_point *generator,
                  const BIGNUM *d, const unsigned char *e)
{
    if (signature == NULL || group == NULL || generator == NULL || d == NULL || e == NULL)
        return 1;
    /* k is read from g_sm2KeyBits / 8 bytes of each draw: with none, every k would be 0
     * and the draws would never end. */
    if (g_sm2KeyBits / 8 == 0)
        return 1;
    sign_work w;
    int result = 1;
    if (!work_open(&w))
        goto done;
    ec_group_get_order(group, w.n);
    if (BN_bin2bn(e, (int)(g_sm2KeyBits / 8), w.e) == NULL)
        goto done;
    /* Must come before the loop: with d = n - 1 the divisor 1 + d has no inverse, bn_mod_div gives
       0, and every attempt would ask for a retry. */
    if (!private_key_usable(&w, d))
        goto done;

    attempt outcome;
    do
        outcome = sign_attempt(&w, group, generator, d);
    while (outcome == ATTEMPT_RETRY);
    if (outcome == ATTEMPT_FAILED)
        goto done;

    /* r || s as one number of 2 * 32 bytes. */
    if (!BN_lshift(w.out, w.r, (int)g_sm2KeyBits) || !BN_add(w.out, w.out, w.s))
        goto done;
    /* s is below 2^256 on the recommended curve, so it fills the low half and r the high half.
       Padding keeps the halves in place when r is short: r = 1, s = 2 sets only bytes 31 and 63. */
    if (bn_bn2bin_fixed(w.out, (int)(2 * (g_sm2DigestBits / 8)), signature) < 0)
        goto done;
    result = 0;
done:
    work_close(&w);
    return result;
}

/* Writes the number big-endian, right-aligned in len bytes, and returns its own byte count. 0x1234
   in 4 bytes gives 00 00 12 34 and returns 2; zero returns 0, so only a negative result means
   failure. */
int bn_bn2bin_fixed(const BIGNUM *number, int len, unsigned char *out)
{
    const int c = (BN_num_bits(number) + 7) / 8;
    /* Checked before any write: a negative len - c would turn into a huge size in the memset. */
    if (c > len)
        return -1;
    memset(out, 0, (size_t)(len - c));
    BN_bn2bin(number, out + (len - c));
    return c;
}
