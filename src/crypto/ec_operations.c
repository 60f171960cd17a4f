/*
 * Jacobian point arithmetic over GF(p) (IEEE P1363 A.10: doubling for general a,
 * addition, addition-subtraction scalar multiplication).
 *
 * Several intermediates of the addition are deliberately left unreduced: the final
 * halving of N is an exact shift only while N is formed from the exact integers.
 * Each operation writes its result only after it has read all of its operands (or
 * copied them), so a result may alias an operand; its work values live in a BN_CTX
 * of its own, and nothing outlives the call.
 */
#include "ec_operations.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <stddef.h>
#include <string.h>

/* A group starts with the same three number fields as a point. */
_Static_assert(offsetof(ec_group, p) == offsetof(ec_point, X) &&
                   offsetof(ec_group, a) == offsetof(ec_point, Y) &&
                   offsetof(ec_group, b) == offsetof(ec_point, Z),
               "ec_group must begin with the layout of ec_point");

static BIGNUM *leading_field(const void *rec, size_t offset)
{
    BIGNUM *field;
    memcpy(&field, (const char *)rec + offset, sizeof field);
    return field;
}

static BN_CTX *work_begin(void)
{
    BN_CTX *ctx = BN_CTX_new();
    if (ctx != NULL)
        BN_CTX_start(ctx);
    return ctx;
}

static void work_end(BN_CTX *ctx)
{
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
}

/* r := a * b mod p: the exact product, then its non-negative residue. */
static int mul_mod(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *p, BN_CTX *ctx)
{
    return BN_mul(r, a, b, ctx) && BN_nnmod(r, r, p, ctx);
}

/* r := v + v, the exact double. */
static int twice(BIGNUM *r, const BIGNUM *v)
{
    return BN_add(r, v, v);
}

static int copy_in(const ec_point *point, BIGNUM *x, BIGNUM *y, BIGNUM *z)
{
    return BN_copy(x, point->X) && BN_copy(y, point->Y) && BN_copy(z, point->Z);
}

static int set_coordinates(ec_point *res, const BIGNUM *x, const BIGNUM *y, const BIGNUM *z)
{
    return BN_copy(res->X, x) && BN_copy(res->Y, y) && BN_copy(res->Z, z);
}

static int set_infinity(ec_point *res)
{
    return BN_one(res->X) && BN_one(res->Y) && (BN_zero(res->Z), 1);
}

ec_point *ec_point_new(void)
{
    ec_point *point = CRYPTO_malloc(sizeof *point, OPENSSL_FILE, OPENSSL_LINE);
    if (point == NULL)
        return NULL;
    point->X = BN_new();
    point->Y = BN_new();
    point->Z = BN_new();
    if (point->X == NULL || point->Y == NULL || point->Z == NULL) {
        ec_point_free(point);
        return NULL;
    }
    return point;
}

void ec_point_free(ec_point *point)
{
    if (point == NULL)
        return;
    BN_free(point->X);
    BN_free(point->Y);
    BN_free(point->Z);
    CRYPTO_free(point, OPENSSL_FILE, OPENSSL_LINE);
}

ec_group *ec_group_new(void)
{
    ec_group *group = CRYPTO_malloc(sizeof *group, OPENSSL_FILE, OPENSSL_LINE);
    if (group == NULL)
        return NULL;
    group->p = BN_new();
    group->a = BN_new();
    group->b = BN_new();
    group->generator = ec_point_new();
    group->order = BN_new();
    group->cofactor = BN_new();
    if (group->p == NULL || group->a == NULL || group->b == NULL || group->generator == NULL ||
        group->order == NULL || group->cofactor == NULL) {
        ec_group_free(group);
        return NULL;
    }
    return group;
}

void ec_group_free(ec_group *group)
{
    if (group == NULL)
        return;
    BN_free(group->p);
    BN_free(group->a);
    BN_free(group->b);
    ec_point_free(group->generator);
    BN_free(group->order);
    BN_free(group->cofactor);
    CRYPTO_free(group, OPENSSL_FILE, OPENSSL_LINE);
}

int ec_group_set_order(ec_group *group, const BIGNUM *n)
{
    BN_copy(group->order, n);
    return 1;
}

int ec_group_get_order(const ec_group *group, BIGNUM *n)
{
    BN_copy(n, group->order);
    return 1;
}

int ec_group_set_cofactor(ec_group *group, const BIGNUM *h)
{
    BN_copy(group->cofactor, h);
    return 1;
}

int ec_point_get_xyz(const void *rec, BIGNUM *x, BIGNUM *y, BIGNUM *z)
{
    BN_copy(x, leading_field(rec, offsetof(ec_point, X)));
    BN_copy(y, leading_field(rec, offsetof(ec_point, Y)));
    BN_copy(z, leading_field(rec, offsetof(ec_point, Z)));
    return 1;
}

int ec_point_set_xyz(void *rec, const BIGNUM *x, const BIGNUM *y, const BIGNUM *z)
{
    BN_copy(leading_field(rec, offsetof(ec_point, X)), x);
    BN_copy(leading_field(rec, offsetof(ec_point, Y)), y);
    BN_copy(leading_field(rec, offsetof(ec_point, Z)), z);
    return 1;
}

int ec_point_is_infinity(const ec_group *group, const ec_point *point)
{
    (void)group;
    return BN_is_zero(point->Z) ? 1 : 0;
}

int ec_point_copy(ec_point *dst, const ec_point *src)
{
    if (BN_copy(dst->X, src->X) == NULL)
        return 0;
    if (BN_copy(dst->Y, src->Y) == NULL)
        return 0;
    if (BN_copy(dst->Z, src->Z) == NULL)
        return 0;
    return 1;
}

int ec_point_negate(const ec_group *group, ec_point *point)
{
    if (BN_is_zero(point->Z) || BN_is_zero(point->Y))
        return 1;
    return BN_usub(point->Y, group->p, point->Y);
}

int ec_point_double(const ec_group *group, ec_point *res, const ec_point *point)
{
    BN_CTX *ctx = work_begin();
    if (ctx == NULL)
        return 0;
    const BIGNUM *p = group->p;
    /* The result is written only once all of it is known, so it may be the point. */
    const BIGNUM *x = point->X, *y = point->Y, *z = point->Z;
    BIGNUM *three = BN_CTX_get(ctx), *m = BN_CTX_get(ctx), *s = BN_CTX_get(ctx);
    BIGNUM *y2 = BN_CTX_get(ctx), *x3 = BN_CTX_get(ctx), *y3 = BN_CTX_get(ctx);
    BIGNUM *z3 = BN_CTX_get(ctx), *t = BN_CTX_get(ctx);
    int ok = t != NULL && BN_dec2bn(&three, "3");

    if (ok && (BN_is_zero(y) || BN_is_zero(z))) {
        ok = set_infinity(res);
        goto done;
    }
    /* M = 3X^2 + aZ^4, S = 4XY^2 and T = 8Y^4 stay unreduced. t is scratch. */
    ok = ok && mul_mod(t, z, z, p, ctx)                       /* Z^2 */
         && mul_mod(t, t, t, p, ctx)                          /* Z^4 */
         && mul_mod(t, group->a, t, p, ctx)                   /* aZ^4 */
         && mul_mod(m, x, x, p, ctx)                          /* X^2 */
         && mul_mod(m, three, m, p, ctx)                      /* 3X^2 */
         && BN_add(m, m, t)                                   /* M */
         && mul_mod(t, y, z, p, ctx)                          /* YZ */
         && twice(z3, t) && BN_nnmod(z3, z3, p, ctx)          /* Z3 = 2YZ */
         && mul_mod(y2, y, y, p, ctx)                         /* Y^2 */
         && mul_mod(s, x, y2, p, ctx) && twice(s, s) && twice(s, s) /* S = 4XY^2 */
         && BN_mul(x3, m, m, ctx) && twice(t, s) && BN_sub(x3, x3, t) &&
         BN_nnmod(x3, x3, p, ctx)                             /* X3 = M^2 - 2S */
         && BN_sub(y3, s, x3) && BN_mul(y3, m, y3, ctx)       /* M(S - X3) */
         && BN_mul(t, y2, y2, ctx) && twice(t, t) && twice(t, t) && twice(t, t) /* T = 8Y^4 */
         && BN_sub(y3, y3, t) && BN_nnmod(y3, y3, p, ctx)     /* Y3 = M(S - X3) - T */
         && set_coordinates(res, x3, y3, z3);
done:
    work_end(ctx);
    return ok;
}

/* The general case: two finite points with W = U0 - U1 non-zero. */
static int add_distinct(const ec_group *group, ec_point *res, const BIGNUM *z0z1,
                        const BIGNUM *u0, const BIGNUM *s0, const BIGNUM *w, const BIGNUM *r,
                        BN_CTX *ctx)
{
    const BIGNUM *p = group->p;
    BN_CTX_start(ctx);
    BIGNUM *t = BN_CTX_get(ctx), *m = BN_CTX_get(ctx), *z2 = BN_CTX_get(ctx);
    BIGNUM *w2 = BN_CTX_get(ctx), *w3 = BN_CTX_get(ctx), *tw2 = BN_CTX_get(ctx);
    BIGNUM *x2 = BN_CTX_get(ctx), *v = BN_CTX_get(ctx), *n = BN_CTX_get(ctx);
    BIGNUM *y2 = BN_CTX_get(ctx), *tmp = BN_CTX_get(ctx);
    /* T = 2U0 - W and M = 2S0 - R, and everything up to N, are exact integers:
     * N is then always even and the halving below is exact. */
    int ok = tmp != NULL && twice(t, u0) && BN_sub(t, t, w) && twice(m, s0) && BN_sub(m, m, r) &&
             mul_mod(z2, z0z1, w, p, ctx) && BN_mul(w2, w, w, ctx) && BN_mul(w3, w, w2, ctx) &&
             BN_mul(tw2, t, w2, ctx) && BN_mul(x2, r, r, ctx) && BN_sub(x2, x2, tw2) &&
             BN_nnmod(x2, x2, p, ctx) && twice(tmp, x2) && BN_sub(v, tw2, tmp) &&
             BN_mul(n, r, v, ctx) && BN_mul(tmp, m, w3, ctx) && BN_sub(n, n, tmp) &&
             BN_rshift1(y2, n) && BN_nnmod(y2, y2, p, ctx) && set_coordinates(res, x2, y2, z2);
    BN_CTX_end(ctx);
    return ok;
}

int ec_point_add(const ec_group *group, ec_point *res, const ec_point *p0, const ec_point *p1)
{
    BN_CTX *ctx = work_begin();
    if (ctx == NULL)
        return 0;
    const BIGNUM *p = group->p;
    /* The result is written only once all of it is known, so it may be an operand. */
    const BIGNUM *x0 = p0->X, *y0 = p0->Y, *z0 = p0->Z;
    const BIGNUM *x1 = p1->X, *y1 = p1->Y, *z1 = p1->Z;
    BIGNUM *one = BN_CTX_get(ctx), *t = BN_CTX_get(ctx), *z0z1 = BN_CTX_get(ctx);
    BIGNUM *u0 = BN_CTX_get(ctx), *s0 = BN_CTX_get(ctx), *u1 = BN_CTX_get(ctx);
    BIGNUM *s1 = BN_CTX_get(ctx), *w = BN_CTX_get(ctx), *r = BN_CTX_get(ctx);
    int ok = r != NULL && BN_dec2bn(&one, "1");
    if (!ok)
        goto done;

    if (BN_is_zero(z0)) {
        ok = set_coordinates(res, x1, y1, z1);
        goto done;
    }
    if (BN_is_zero(z1)) {
        ok = set_coordinates(res, x0, y0, z0);
        goto done;
    }
    if (BN_cmp(x0, x1) == 0 && BN_cmp(y0, y1) == 0 && BN_cmp(z0, z1) == 0) {
        ok = ec_point_double(group, res, p0);
        goto done;
    }

    int z1_is_one = BN_cmp(z1, one) == 0;
    if (z1_is_one)
        ok = BN_copy(u0, x0) && BN_copy(s0, y0) && BN_copy(z0z1, z0);
    else
        ok = mul_mod(t, z1, z1, p, ctx) && mul_mod(u0, x0, t, p, ctx) &&
             mul_mod(t, z1, t, p, ctx) && mul_mod(s0, y0, t, p, ctx) && BN_mul(z0z1, z0, z1, ctx);
    ok = ok && mul_mod(t, z0, z0, p, ctx) && mul_mod(u1, x1, t, p, ctx) &&
         mul_mod(t, z0, t, p, ctx) && mul_mod(s1, y1, t, p, ctx) && BN_sub(w, u0, u1) &&
         BN_sub(r, s0, s1);
    if (!ok)
        goto done;

    if (BN_is_zero(w))
        ok = BN_is_zero(r) ? ec_point_double(group, res, p0) : set_infinity(res);
    else
        ok = add_distinct(group, res, z0z1, u0, s0, w, r, ctx);
done:
    work_end(ctx);
    return ok;
}

int ec_point_sub(const ec_group *group, ec_point *res, const ec_point *p0, const ec_point *p1)
{
    ec_point *neg = ec_point_new();
    if (neg == NULL)
        return 0;
    int ok = ec_point_copy(neg, p1) && ec_point_negate(group, neg) &&
             ec_point_add(group, res, p0, neg);
    ec_point_free(neg);
    return ok;
}

int ec_point_mul(const ec_group *group, ec_point *res, const BIGNUM *k, const ec_point *point)
{
    BN_CTX *ctx = work_begin();
    ec_point *q = ec_point_new();
    ec_point *acc = ec_point_new();
    BIGNUM *x = NULL, *y = NULL, *z = NULL, *e = NULL, *h = NULL;
    int ok = 0;
    if (ctx == NULL || q == NULL || acc == NULL)
        goto done;
    x = BN_CTX_get(ctx);
    y = BN_CTX_get(ctx);
    z = BN_CTX_get(ctx);
    e = BN_CTX_get(ctx);
    h = BN_CTX_get(ctx);
    if (h == NULL || !copy_in(point, x, y, z) || BN_copy(e, k) == NULL)
        goto done;

    if (BN_is_zero(e) || BN_is_zero(z)) {
        ok = set_infinity(res);
        goto done;
    }
    /* A negative k multiplies -point = (X, -Y mod p, Z) by |k|. */
    if (BN_is_negative(e)) {
        BN_set_negative(e, 0);
        BN_set_negative(y, 1);
        if (!BN_nnmod(y, y, group->p, ctx))
            goto done;
    }
    ok = set_coordinates(q, x, y, z) && set_coordinates(acc, x, y, z) && BN_add(h, e, e) &&
         BN_add(h, h, e);
    /* Where the bits of 3e and e differ, add or subtract the point. */
    for (int i = BN_num_bits(h) - 2; ok && i >= 1; --i) {
        int h_bit = BN_is_bit_set(h, i), e_bit = BN_is_bit_set(e, i);
        ok = ec_point_double(group, acc, acc);
        if (ok && h_bit && !e_bit)
            ok = ec_point_add(group, acc, acc, q);
        else if (ok && !h_bit && e_bit)
            ok = ec_point_sub(group, acc, acc, q);
    }
    ok = ok && ec_point_copy(res, acc);
done:
    ec_point_free(acc);
    ec_point_free(q);
    if (ctx != NULL)
        work_end(ctx);
    return ok;
}

int ec_point_to_affine(const ec_group *group, const ec_point *point, ec_point *res)
{
    BN_CTX *ctx = work_begin();
    if (ctx == NULL)
        return 0;
    const BIGNUM *p = group->p;
    BIGNUM *x = BN_CTX_get(ctx), *y = BN_CTX_get(ctx), *z = BN_CTX_get(ctx);
    BIGNUM *one = BN_CTX_get(ctx), *t = BN_CTX_get(ctx);
    int ok = t != NULL && copy_in(point, x, y, z) && BN_dec2bn(&one, "1");
    if (ok && BN_cmp(z, one) == 0) {
        ok = set_coordinates(res, x, y, z);
        goto done;
    }
    /* x = X / Z^2, y = Y / Z^3; Z = 0 has no inverse and gives (0, 0, 1). */
    ok = ok && mul_mod(t, z, z, p, ctx) && bn_mod_div(x, x, t, p) && BN_mul(t, z, z, ctx) &&
         mul_mod(t, t, z, p, ctx) && bn_mod_div(y, y, t, p) && set_coordinates(res, x, y, one);
done:
    work_end(ctx);
    return ok;
}

int bn_mod_div(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m)
{
    BIGNUM *t = BN_new();
    if (t == NULL)
        return 0;
    BN_CTX *ctx = BN_CTX_new();
    if (ctx == NULL) {
        BN_free(t);
        return 0;
    }
    /* No inverse is no failure here: the quotient is then 0. Keep the error
     * queue as it was so that a missing inverse leaves no trace behind. */
    ERR_set_mark();
    if (BN_mod_inverse(t, b, m, ctx) == NULL)
        BN_zero(t);
    ERR_pop_to_mark();
    int ok = BN_mul(r, a, t, ctx) && BN_nnmod(r, r, m, ctx);
    BN_free(t);
    BN_CTX_free(ctx);
    return ok;
}
