/*
 * Elliptic-curve point arithmetic over a prime field GF(p) for curves
 * y^2 = x^3 + a*x + b, in Jacobian coordinates, on OpenSSL big numbers.
 *
 * A point (X, Y, Z) stands for the affine point (X/Z^2, Y/Z^3); any triple with
 * Z = 0 is the point at infinity, and the operations write that point as (1, 1, 0).
 * Every operation reads all of its operands before it writes its result, so a result may
 * be the same record as an operand. Every BIGNUM a caller passes stays the caller's.
 */
#ifndef DOV_CRYPTO_EC_OPERATIONS_H
#define DOV_CRYPTO_EC_OPERATIONS_H

#include <openssl/bn.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ec_point {
    BIGNUM *X;
    BIGNUM *Y;
    BIGNUM *Z; /* 0 marks the point at infinity; 1 means X and Y are affine */
} ec_point;

/* p, a and b stand where a point keeps X, Y and Z, so that ec_point_set_xyz and
 * ec_point_get_xyz read and write them on a group as well. */
typedef struct ec_group {
    BIGNUM *p;
    BIGNUM *a;
    BIGNUM *b;
    ec_point *generator; /* owned; created with the group, never given coordinates */
    BIGNUM *order;
    BIGNUM *cofactor;    /* stored only */
} ec_group;

/* Records: null when an allocation fails. The free functions accept null. */
ec_point *ec_point_new(void);
void ec_point_free(ec_point *point);
ec_group *ec_group_new(void);
void ec_group_free(ec_group *group);

int ec_group_set_order(ec_group *group, const BIGNUM *n);
int ec_group_get_order(const ec_group *group, BIGNUM *n);
int ec_group_set_cofactor(ec_group *group, const BIGNUM *h);

/* `rec` is an ec_point (X, Y, Z) or an ec_group (p, a, b). */
int ec_point_get_xyz(const void *rec, BIGNUM *x, BIGNUM *y, BIGNUM *z);
int ec_point_set_xyz(void *rec, const BIGNUM *x, const BIGNUM *y, const BIGNUM *z);

int ec_point_is_infinity(const ec_group *group, const ec_point *point);
int ec_point_copy(ec_point *dst, const ec_point *src);
int ec_point_negate(const ec_group *group, ec_point *point);

/*
 * The arithmetic returns 1. It returns 0, leaving the result untouched, only when
 * it cannot get memory for its temporaries or its BN_CTX.
 */
int ec_point_double(const ec_group *group, ec_point *res, const ec_point *point);
int ec_point_add(const ec_group *group, ec_point *res, const ec_point *p0, const ec_point *p1);
int ec_point_sub(const ec_group *group, ec_point *res, const ec_point *p0, const ec_point *p1);
int ec_point_mul(const ec_group *group, ec_point *res, const BIGNUM *k, const ec_point *point);
int ec_point_to_affine(const ec_group *group, const ec_point *point, ec_point *res);

/* r := a * b^-1 mod m, in [0, m); 0 when b has no inverse. Returns 0 only without memory. */
int bn_mod_div(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m);

#ifdef __cplusplus
}
#endif

#endif
