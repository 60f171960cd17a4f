// Jacobian point arithmetic checked against OpenSSL's own EC_POINT arithmetic on the
// SM2 curve, including the edge cases where the formulas branch.
#include "ec_operations.h"

#include "helpers/openssl_bn.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using dov_test::Bn;

Bn bn() { return Bn(BN_new()); }
// BN_hex2bn allocates the number itself when handed a null pointer, so b starts as nullptr and the
// returned Bn takes over what was allocated.
Bn bn_hex(const char *hex)
{
    BIGNUM *b = nullptr;
    BN_hex2bn(&b, hex);
    return Bn(b);
}
// BN_set_word takes an unsigned magnitude, so the sign is applied in a second step: -20 is stored
// as 20 and then marked negative. Zero stays non-negative.
Bn bn_word(long v)
{
    Bn b = bn();
    BN_set_word(b.get(), v < 0 ? -v : v);
    BN_set_negative(b.get(), v < 0);
    return b;
}
// BN_bn2hex returns a string allocated by OpenSSL, so it is copied out and then released with
// OPENSSL_free. Zero prints as "0" while other values are padded to whole bytes, which is why the
// literals in the tests read "01" and "05" next to a plain "0".
std::string hex(const BIGNUM *b)
{
    char *s = BN_bn2hex(b);
    std::string out(s);
    OPENSSL_free(s);
    return out;
}

// A point record owned by the test.
struct Point {
    // The initializer runs for both constructors, so the record exists before the three-argument
    // one fills it. The destructor frees it, and copying is deleted because two owners would free
    // the same record twice.
    ec_point *pt = ec_point_new();
    Point() = default;
    Point(const BIGNUM *x, const BIGNUM *y, const BIGNUM *z) { ec_point_set_xyz(pt, x, y, z); }
    Point(const Point &) = delete;
    Point &operator=(const Point &) = delete;
    ~Point() { ec_point_free(pt); }
    // Prints the raw triple, not the point it stands for. Two triples of the same point with
    // different Z compare unequal here, so tests use str() to pin exact coordinates and
    // affine_of() to compare points.
    std::string str() const { return hex(pt->X) + "," + hex(pt->Y) + "," + hex(pt->Z); }
};

// Each test gets the SM2 curve twice: ref is OpenSSL's group and supplies the expected answers,
// group is the one under test and is filled from ref. Tests pick known scalars k, hand k*G to the
// arithmetic, and compare the outcome with what OpenSSL computes from the scalars alone.
class EcOperations : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but TearDown still runs, so the pointers it frees
    // start out as nullptr.
    void SetUp() override
    {
        ref = EC_GROUP_new_by_curve_name(NID_sm2);
        ASSERT_NE(ref, nullptr);
        ctx = BN_CTX_new();
        group = ec_group_new();
        ASSERT_NE(group, nullptr);
        Bn p = bn(), a = bn(), b = bn();
        ASSERT_TRUE(EC_GROUP_get_curve(ref, p.get(), a.get(), b.get(), ctx));
        // The group record is passed where a point is expected: its p, a and b sit in the places
        // of X, Y and Z. GroupRecordHoldsCurveThroughPointAccessors checks the same layout when
        // reading.
        ASSERT_EQ(ec_point_set_xyz(group, p.get(), a.get(), b.get()), 1);
        ASSERT_EQ(ec_group_set_order(group, EC_GROUP_get0_order(ref)), 1);
        ASSERT_EQ(ec_group_set_cofactor(group, EC_GROUP_get0_cofactor(ref)), 1);
        // The local p hides the member, hence this->p. The member borrows the modulus inside
        // group, and n on the next line borrows the order inside ref, so neither is freed
        // separately and both are valid only until TearDown.
        this->p = group->p;
        n = EC_GROUP_get0_order(ref);
    }
    void TearDown() override
    {
        ec_group_free(group);
        BN_CTX_free(ctx);
        EC_GROUP_free(ref);
    }

    // Affine coordinates of k*G, computed by OpenSSL.
    void reference_multiple(const BIGNUM *k, BIGNUM *x, BIGNUM *y)
    {
        // With the last point and scalar null, EC_POINT_mul computes k*G alone. k must not be a
        // multiple of the order, because infinity has no affine coordinates and the next call
        // would fail. The ASSERTs return from this helper only, not from the test that called it.
        EC_POINT *r = EC_POINT_new(ref);
        ASSERT_TRUE(EC_POINT_mul(ref, r, k, nullptr, nullptr, ctx));
        ASSERT_TRUE(EC_POINT_get_affine_coordinates(ref, r, x, y, ctx));
        EC_POINT_free(r);
    }

    // A random point P = k*G handed to the arithmetic as (lambda^2 x, lambda^3 y, lambda);
    // lambda = 1 gives the affine form.
    void jacobian(Point &out, const BIGNUM *k, const BIGNUM *lambda)
    {
        // A triple (X, Y, Z) stands for (X/Z^2, Y/Z^3), so any nonzero lambda gives another form
        // of the same point. With lambda = 2 the point (x, y) becomes (4x, 8y, 2), each coordinate
        // reduced mod p.
        Bn x = bn(), y = bn(), l2 = bn(), l3 = bn(), X = bn(), Y = bn(), Z = bn();
        reference_multiple(k, x.get(), y.get());
        BN_mod_sqr(l2.get(), lambda, p, ctx);
        BN_mod_mul(l3.get(), l2.get(), lambda, p, ctx);
        BN_mod_mul(X.get(), x.get(), l2.get(), p, ctx);
        BN_mod_mul(Y.get(), y.get(), l3.get(), p, ctx);
        BN_nnmod(Z.get(), lambda, p, ctx);
        ec_point_set_xyz(out.pt, X.get(), Y.get(), Z.get());
    }
    // k is an output: the caller's Bn is replaced by a fresh number drawn below n, so it may come
    // in empty. The caller needs it to work out the expected result from scalars.
    void random_jacobian(Point &out, Bn &k, bool affine)
    {
        k = bn();
        BN_rand_range(k.get(), n);
        Bn lambda = bn();
        if (affine)
            BN_one(lambda.get());
        else
            BN_rand_range(lambda.get(), p);
        jacobian(out, k.get(), lambda.get());
    }

    // The affine point of a Jacobian triple, computed here from X/Z^2 and Y/Z^3.
    std::string affine_of(const Point &pt)
    {
        // Zero has no inverse, so infinity is caught first and gets a word of its own, the same
        // one expected_multiple returns. The conversion deliberately avoids ec_point_to_affine, so
        // an error there cannot cancel out in the comparison.
        if (BN_is_zero(pt.pt->Z))
            return "infinity";
        Bn zi = bn(), zi2 = bn(), zi3 = bn(), x = bn(), y = bn();
        BN_mod_inverse(zi.get(), pt.pt->Z, p, ctx);
        BN_mod_sqr(zi2.get(), zi.get(), p, ctx);
        BN_mod_mul(zi3.get(), zi2.get(), zi.get(), p, ctx);
        BN_mod_mul(x.get(), pt.pt->X, zi2.get(), p, ctx);
        BN_mod_mul(y.get(), pt.pt->Y, zi3.get(), p, ctx);
        return hex(x.get()) + "," + hex(y.get());
    }

    // The affine point k*G as OpenSSL sees it, k of any sign and size.
    std::string expected_multiple(const BIGNUM *k)
    {
        Bn km = bn();
        // Multiples of G repeat with period n, and BN_nnmod brings negative values into [0, n) as
        // well: with n = 7, k = -2 becomes 5. A result of 0 must be caught before
        // reference_multiple, which cannot express infinity.
        BN_nnmod(km.get(), k, n, ctx);
        if (BN_is_zero(km.get()))
            return "infinity";
        Bn x = bn(), y = bn();
        reference_multiple(km.get(), x.get(), y.get());
        return hex(x.get()) + "," + hex(y.get());
    }

    // Gives f0*P0 + f1*P1 for P0 = k0*G and P1 = k1*G by doing the sum on the scalars, without
    // touching the point arithmetic under test. Factors (1, 1) describe an addition, (1, -1) a
    // subtraction, and (2, 0) a doubling, where the second term drops out.
    std::string expected_sum(const BIGNUM *k0, long f0, const BIGNUM *k1, long f1)
    {
        Bn a = bn(), b = bn(), s = bn(), F0 = bn_word(f0), F1 = bn_word(f1);
        BN_mul(a.get(), k0, F0.get(), ctx);
        BN_mul(b.get(), k1, F1.get(), ctx);
        BN_add(s.get(), a.get(), b.get());
        return expected_multiple(s.get());
    }

    // The triple (1, 1, 0) as Point::str prints it. Comparing with it is stricter than testing Z =
    // 0, because X and Y must be exactly 1 too.
    static std::string infinity_triple() { return "01,01,0"; }

    EC_GROUP *ref = nullptr;
    BN_CTX *ctx = nullptr;
    ec_group *group = nullptr;
    const BIGNUM *p = nullptr;
    const BIGNUM *n = nullptr;
};

TEST_F(EcOperations, GroupRecordHoldsCurveThroughPointAccessors)
{
    Bn p2 = bn(), a2 = bn(), b2 = bn(), n2 = bn();
    ec_point_get_xyz(group, p2.get(), a2.get(), b2.get());
    ec_group_get_order(group, n2.get());
    Bn p1 = bn(), a1 = bn(), b1 = bn();
    EC_GROUP_get_curve(ref, p1.get(), a1.get(), b1.get(), ctx);
    EXPECT_EQ(BN_cmp(p1.get(), p2.get()), 0);
    EXPECT_EQ(BN_cmp(a1.get(), a2.get()), 0);
    EXPECT_EQ(BN_cmp(b1.get(), b2.get()), 0);
    EXPECT_EQ(BN_cmp(n, n2.get()), 0);
    // SetUp never sets a generator, yet the record already has one allocated, with Z = 0, so it
    // reads as infinity until it is filled.
    ASSERT_NE(group->generator, nullptr);
    EXPECT_TRUE(BN_is_zero(group->generator->Z));
}

TEST_F(EcOperations, NewPointIsAllZeroAndCountsAsInfinity)
{
    Point pt;
    EXPECT_EQ(pt.str(), "0,0,0");
    EXPECT_EQ(ec_point_is_infinity(group, pt.pt), 1);
    // Freeing a null pointer must be harmless; reaching the end of the test is the check.
    ec_point_free(nullptr);
    ec_group_free(nullptr);
}

TEST_F(EcOperations, DoublingMatchesOpenSsl)
{
    for (int i = 0; i < 20; ++i) {
        Point pt;
        Bn k;
        // Even cases use Z = 1 and odd ones a random Z, so both forms of input are doubled ten
        // times.
        random_jacobian(pt, k, i % 2 == 0);
        Point res;
        ASSERT_EQ(ec_point_double(group, res.pt, pt.pt), 1);
        EXPECT_EQ(affine_of(res), expected_sum(k.get(), 2, k.get(), 0)) << "case " << i;
        // X3 and Y3 come from unreduced M, S and T, and Z3 from 2YZ: all must end up reduced.
        for (const BIGNUM *c : {res.pt->X, res.pt->Y, res.pt->Z}) {
            // The sign needs its own check, since a negative value would also compare as less than
            // p.
            EXPECT_FALSE(BN_is_negative(c)) << "case " << i;
            EXPECT_LT(BN_cmp(c, p), 0) << "case " << i;
        }
    }
}

TEST_F(EcOperations, DoublingOfYZeroOrInfinityGivesInfinity)
{
    // SM2's group has odd prime order, so no point on the curve has Y = 0. That branch can only be
    // reached with a made-up triple such as (5, 0, 1).
    Bn five = bn_word(5), zero = bn_word(0), one = bn_word(1);
    Point y_zero(five.get(), zero.get(), one.get());
    // Any triple with Z = 0 is infinity whatever its X and Y, but the result must still be the one
    // form (1, 1, 0), not a copy of (5, 5, 0).
    Point at_inf(five.get(), five.get(), zero.get());
    for (Point *pt : {&y_zero, &at_inf}) {
        Point res;
        ec_point_double(group, res.pt, pt->pt);
        EXPECT_EQ(res.str(), infinity_triple());
    }
}

TEST_F(EcOperations, AdditionMatchesOpenSslForEveryMixOfAffineAndJacobian)
{
    for (int i = 0; i < 40; ++i) {
        Point p0, p1;
        Bn k0, k1;
        // The two conditions step through all four pairings as i mod 4 goes 0, 1, 2, 3: both
        // affine, only p0 affine, only p1 affine, neither. Forty cases give each pairing ten
        // times.
        random_jacobian(p0, k0, i % 4 < 2);
        random_jacobian(p1, k1, i % 2 == 0);
        Point res;
        ASSERT_EQ(ec_point_add(group, res.pt, p0.pt, p1.pt), 1);
        // Across these sums N takes both signs; Y2 must come out reduced either way.
        EXPECT_EQ(affine_of(res), expected_sum(k0.get(), 1, k1.get(), 1)) << "case " << i;
        EXPECT_FALSE(BN_is_negative(res.pt->Y));
        EXPECT_LT(BN_cmp(res.pt->Y, p), 0);
        EXPECT_LT(BN_cmp(res.pt->X, p), 0);
        EXPECT_LT(BN_cmp(res.pt->Z, p), 0);
    }
}

TEST_F(EcOperations, AddingInfinityCopiesTheOtherOperandUnchanged)
{
    Point pt;
    Bn k;
    random_jacobian(pt, k, false);
    Bn seven = bn_word(7), nine = bn_word(9), zero = bn_word(0);
    // The two infinities have swapped X and Y so that the result shows which operand was copied.
    // When both are infinite it is the second one, and it is not rewritten as (1, 1, 0).
    Point inf_a(seven.get(), nine.get(), zero.get());
    Point inf_b(nine.get(), seven.get(), zero.get());
    Point res;
    ec_point_add(group, res.pt, inf_a.pt, pt.pt);
    EXPECT_EQ(res.str(), pt.str());
    ec_point_add(group, res.pt, pt.pt, inf_a.pt);
    EXPECT_EQ(res.str(), pt.str());
    ec_point_add(group, res.pt, inf_a.pt, inf_b.pt);
    EXPECT_EQ(res.str(), inf_b.str());

    // The copy is not reduced either: X + p, Y + p and Z + p come out as they went in.
    Bn x = bn(), y = bn(), z = bn();
    // Plain BN_add without a modulus, so each coordinate is p or more on purpose.
    BN_add(x.get(), pt.pt->X, p);
    BN_add(y.get(), pt.pt->Y, p);
    BN_add(z.get(), pt.pt->Z, p);
    Point unreduced(x.get(), y.get(), z.get());
    ec_point_add(group, res.pt, inf_a.pt, unreduced.pt);
    EXPECT_EQ(res.str(), unreduced.str());
    ec_point_add(group, res.pt, unreduced.pt, inf_b.pt);
    EXPECT_EQ(res.str(), unreduced.str());
}

TEST_F(EcOperations, AddingEqualPointsDoubles)
{
    // The sum of two equal points cannot come from the ordinary addition formula, which depends on
    // the x coordinates differing, so it has to end up in the doubling. Equality must be
    // recognised both for identical triples and for the same point under different Z, which is why
    // one k is scaled by several lambdas.
    Bn k = bn();
    BN_rand_range(k.get(), n);
    Bn l1 = bn_word(1), l2 = bn_word(123456789), l3 = bn_word(987654321);
    Point same1, same2, other;
    jacobian(same1, k.get(), l2.get());
    jacobian(same2, k.get(), l2.get());
    jacobian(other, k.get(), l3.get());
    Point affine;
    jacobian(affine, k.get(), l1.get());
    const std::string twice = expected_sum(k.get(), 2, k.get(), 0);

    Point res;
    ec_point_add(group, res.pt, same1.pt, same2.pt); // the same triple
    EXPECT_EQ(affine_of(res), twice);
    ec_point_add(group, res.pt, same1.pt, other.pt); // W = 0 and R = 0
    EXPECT_EQ(affine_of(res), twice);
    ec_point_add(group, res.pt, other.pt, affine.pt); // W = 0 and R = 0, Z1 = 1
    EXPECT_EQ(affine_of(res), twice);
}

TEST_F(EcOperations, AddingANegativeGivesInfinity)
{
    Bn k = bn(), minus_k = bn();
    BN_rand_range(k.get(), n);
    // Since n*G is infinity, (n - k)*G is the negative of k*G: same x, opposite y. With n = 7 and
    // k = 2 the scalars are 2 and 5, which add up to 7.
    BN_sub(minus_k.get(), n, k.get());
    Bn l2 = bn_word(2), l3 = bn_word(3);
    Point pos, neg_same_z, neg_other_z;
    jacobian(pos, k.get(), l2.get());
    // One negative shares Z with pos and the other does not, so opposite points must be recognised
    // both when the X coordinates match directly and when they match only after scaling.
    jacobian(neg_same_z, minus_k.get(), l2.get());
    jacobian(neg_other_z, minus_k.get(), l3.get());
    Point res;
    ec_point_add(group, res.pt, pos.pt, neg_same_z.pt);
    EXPECT_EQ(res.str(), infinity_triple());
    ec_point_add(group, res.pt, pos.pt, neg_other_z.pt); // W = 0, R != 0
    EXPECT_EQ(res.str(), infinity_triple());
}

TEST_F(EcOperations, Subtraction)
{
    Point p0, p1;
    Bn k0, k1;
    random_jacobian(p0, k0, false);
    random_jacobian(p1, k1, false);
    Point res;
    ec_point_sub(group, res.pt, p0.pt, p1.pt);
    EXPECT_EQ(affine_of(res), expected_sum(k0.get(), 1, k1.get(), -1));

    // The same record serves as both operands, so the result must be infinity even though the
    // subtraction has to negate one of them.
    ec_point_sub(group, res.pt, p0.pt, p0.pt);
    EXPECT_EQ(res.str(), infinity_triple());

    Bn one = bn_word(1), zero = bn_word(0);
    Point inf(one.get(), one.get(), zero.get());
    ec_point_sub(group, res.pt, p0.pt, inf.pt);
    EXPECT_EQ(res.str(), p0.str());
    // Infinity minus P1 is -P1, which the scalars express as -1*k1 + 0*k1. Only the affine point
    // is compared here, while P0 minus infinity above must return P0's very triple.
    ec_point_sub(group, res.pt, inf.pt, p1.pt);
    EXPECT_EQ(affine_of(res), expected_sum(k1.get(), -1, k1.get(), 0));
}

TEST_F(EcOperations, NegateLeavesInfinityAndYZeroAlone)
{
    Bn five = bn_word(5), zero = bn_word(0), one = bn_word(1);
    Point inf(five.get(), five.get(), zero.get());
    Point y_zero(five.get(), zero.get(), one.get());
    // Negation works in place and turns Y into p - Y. For Y = 0 that would give p, which is not
    // reduced, so zero has to stay zero.
    EXPECT_EQ(ec_point_negate(group, inf.pt), 1);
    EXPECT_EQ(inf.str(), "05,05,0");
    EXPECT_EQ(ec_point_negate(group, y_zero.pt), 1);
    EXPECT_EQ(y_zero.str(), "05,0,01");

    Point pt;
    Bn k;
    random_jacobian(pt, k, false);
    Bn expect_y = bn();
    // Taken before the call, because negating overwrites Y.
    BN_sub(expect_y.get(), p, pt.pt->Y);
    EXPECT_EQ(ec_point_negate(group, pt.pt), 1);
    EXPECT_EQ(BN_cmp(pt.pt->Y, expect_y.get()), 0);
}

TEST_F(EcOperations, ResultMayBeAnOperand)
{
    Point p0, p1;
    Bn k0, k1;
    random_jacobian(p0, k0, false);
    random_jacobian(p1, k1, false);
    // The expected triples are computed first into separate records. The aliased calls must then
    // reproduce the same coordinates exactly, not merely the same point.
    Point sum, twice, diff, affine, times;
    ec_point_add(group, sum.pt, p0.pt, p1.pt);
    ec_point_double(group, twice.pt, p0.pt);
    ec_point_sub(group, diff.pt, p0.pt, p1.pt);
    // This function takes the source before the result, unlike the others, so the lambda for it
    // below swaps its arguments.
    ec_point_to_affine(group, p0.pt, affine.pt);
    Bn k = bn_word(0x1234567);
    ec_point_mul(group, times.pt, k.get(), p0.pt);

    // Each run works on fresh copies of p0 and p1, because the call overwrites one of its
    // operands. into_second selects whether the result lands on the first or the second;
    // operations with a single operand are only checked on the first.
    auto check = [&](auto op, const Point &expected, bool into_second) {
        Point a, b;
        ec_point_copy(a.pt, p0.pt);
        ec_point_copy(b.pt, p1.pt);
        Point &target = into_second ? b : a;
        op(target.pt, a.pt, b.pt);
        EXPECT_EQ(target.str(), expected.str());
    };
    check([&](ec_point *r, ec_point *a, ec_point *b) { ec_point_add(group, r, a, b); }, sum, false);
    check([&](ec_point *r, ec_point *a, ec_point *b) { ec_point_add(group, r, a, b); }, sum, true);
    check([&](ec_point *r, ec_point *a, ec_point *b) { ec_point_sub(group, r, a, b); }, diff, false);
    check([&](ec_point *r, ec_point *a, ec_point *b) { ec_point_sub(group, r, a, b); }, diff, true);
    check([&](ec_point *r, ec_point *a, ec_point *) { ec_point_double(group, r, a); }, twice, false);
    check([&](ec_point *r, ec_point *a, ec_point *) { ec_point_to_affine(group, a, r); }, affine, false);
    check([&](ec_point *r, ec_point *a, ec_point *) { ec_point_mul(group, r, k.get(), a); }, times, false);
}

TEST_F(EcOperations, ScalarMultiplicationMatchesOpenSsl)
{
    Bn k_base;
    Point pt;
    random_jacobian(pt, k_base, false);
    Bn big = bn_hex("1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
    std::vector<Bn> ks;
    // Small values of both signs run through the short digit patterns one by one; the long run of
    // one bits in big and the values around n cover the other extremes.
    for (long w : {1L, -1L, 2L, -2L, 3L, -3L, 4L, 5L, 6L, 7L, 0x7FFFFFFFL, -0x12345L})
        ks.push_back(bn_word(w));
    ks.push_back(Bn(BN_dup(big.get())));
    // The step is added as a signed number, so -1 gives n - 1. Multiplying by n - 1, n + 1 and n +
    // 2 must give -P, P and 2P. The order itself belongs to ScalarMultiplicationGivingInfinity.
    for (int add : {-1, 1, 2}) { // n - 1, n + 1, n + 2: around and above the order
        Bn k(BN_dup(n));
        Bn a = bn_word(add);
        BN_add(k.get(), k.get(), a.get());
        ks.push_back(std::move(k));
    }
    for (int i = 0; i < 6; ++i) { // random 256-bit scalars, half of them negative
        Bn k = bn();
        BN_rand(k.get(), 256, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
        BN_set_negative(k.get(), i % 2);
        ks.push_back(std::move(k));
    }
    for (const Bn &k : ks) {
        Point res;
        ASSERT_EQ(ec_point_mul(group, res.pt, k.get(), pt.pt), 1);
        // The base point is k_base*G, so k times it is (k * k_base)*G. The product may be negative
        // or far above n; expected_multiple reduces it.
        Bn total = bn();
        BN_mul(total.get(), k.get(), k_base.get(), ctx);
        EXPECT_EQ(affine_of(res), expected_multiple(total.get())) << "k = " << hex(k.get());
    }
}

TEST_F(EcOperations, ScalarMultiplicationSmallAndSpecialScalars)
{
    Point pt;
    Bn k;
    random_jacobian(pt, k, false);
    Point res;

    Bn one = bn_word(1);
    ec_point_mul(group, res.pt, one.get(), pt.pt);
    EXPECT_EQ(res.str(), pt.str()); // no iteration: coordinates unchanged

    Bn minus_one = bn_word(-1);
    ec_point_mul(group, res.pt, minus_one.get(), pt.pt);
    Bn neg_y = bn();
    // A scalar of -1 must change Y alone, to p - Y, with X and Z left as they were.
    BN_sub(neg_y.get(), p, pt.pt->Y);
    EXPECT_EQ(BN_cmp(res.pt->X, pt.pt->X), 0);
    EXPECT_EQ(BN_cmp(res.pt->Y, neg_y.get()), 0);
    EXPECT_EQ(BN_cmp(res.pt->Z, pt.pt->Z), 0);

    Bn two = bn_word(2);
    Point twice;
    ec_point_double(group, twice.pt, pt.pt);
    // Doubling is the only step needed for 2, so the triple must match that of a single
    // ec_point_double, Z included.
    ec_point_mul(group, res.pt, two.get(), pt.pt);
    EXPECT_EQ(res.str(), twice.str());

    // 3P is formed as 4P - P.
    Bn three = bn_word(3);
    Point four, four_minus_one;
    // Comparing triples pins the route as well as the result: P + 2P is the same point, but in
    // general comes out with other coordinates.
    ec_point_double(group, four.pt, twice.pt);
    ec_point_sub(group, four_minus_one.pt, four.pt, pt.pt);
    ec_point_mul(group, res.pt, three.get(), pt.pt);
    EXPECT_EQ(res.str(), four_minus_one.str());
}

TEST_F(EcOperations, ScalarMultiplicationGivingInfinity)
{
    Point pt;
    Bn k;
    random_jacobian(pt, k, false);
    Bn zero = bn_word(0), two_n = bn(), minus_n(BN_dup(n));
    BN_add(two_n.get(), n, n);
    BN_set_negative(minus_n.get(), 1);
    // The vector's type is spelled out because the list mixes BIGNUM * with const BIGNUM *, from
    // which the loop could not deduce one element type. The scalars 0, n, 2n and -n are all 0
    // modulo the order.
    for (const BIGNUM *s : std::vector<const BIGNUM *>{zero.get(), n, two_n.get(), minus_n.get()}) {
        Point res;
        ec_point_mul(group, res.pt, s, pt.pt);
        EXPECT_EQ(res.str(), infinity_triple()) << "k = " << hex(s);
    }
    Bn five = bn_word(5), z = bn_word(0), seven = bn_word(7);
    Point inf(five.get(), five.get(), z.get());
    Point res;
    // A multiple of infinity comes out as (1, 1, 0), not as the (5, 5, 0) that went in.
    ec_point_mul(group, res.pt, seven.get(), inf.pt);
    EXPECT_EQ(res.str(), infinity_triple());
}

TEST_F(EcOperations, ToAffine)
{
    Point pt;
    Bn k;
    random_jacobian(pt, k, false);
    Point res;
    ec_point_to_affine(group, pt.pt, res.pt);
    EXPECT_EQ(affine_of(res), affine_of(pt));
    EXPECT_TRUE(BN_is_one(res.pt->Z));
    // The affine coordinates themselves, not just a triple that stands for them.
    EXPECT_EQ(hex(res.pt->X) + "," + hex(res.pt->Y), expected_multiple(k.get()));

    // Z = 1: copied as it is, even when X and Y are not reduced.
    Bn big = bn(), one = bn_word(1);
    // X = Y = p + 1 would reduce to 1, so a conversion that reduced its input would show up as a
    // different triple.
    BN_add(big.get(), p, one.get());
    Point unreduced(big.get(), big.get(), one.get());
    ec_point_to_affine(group, unreduced.pt, res.pt);
    EXPECT_EQ(res.str(), unreduced.str());

    Bn five = bn_word(5), zero = bn_word(0);
    Point inf(five.get(), five.get(), zero.get());
    ec_point_to_affine(group, inf.pt, res.pt);
    // Infinity becomes (0, 0, 1). With Z = 1 it no longer counts as infinity, so a caller who
    // needs to know must test the point before converting it.
    EXPECT_EQ(res.str(), "0,0,01");
}

TEST_F(EcOperations, ModularDivision)
{
    // Each row expects a * b^-1 mod m. For 6/3 mod 7 the inverse of 3 is 5 and 6 * 5 = 30 = 2; for
    // -20/3 it is -100, which is 5 after adding 105.
    struct Case {
        long a, b, m;
        long expected;
    } cases[] = {
        {6, 3, 7, 2},   {1, 3, 7, 5},    // 3 * 5 = 15 = 1 mod 7
        {-1, 1, 7, 6},  {-20, 3, 7, 5},  // a negative dividend gives the residue in [0, m)
        {5, 0, 7, 0},   {5, 7, 7, 0},    {5, 21, 7, 0}, // no inverse: quotient 0
        {5, 4, 8, 0},                    // gcd(b, m) != 1 on a composite modulus
    };
    for (const Case &c : cases) {
        // r starts at 99 so that an expected quotient of 0 proves it was written. The call returns
        // 1 even when b has no inverse, so the return value does not tell that case from a true
        // quotient of 0.
        Bn a = bn_word(c.a), b = bn_word(c.b), m = bn_word(c.m), r = bn_word(99);
        EXPECT_EQ(bn_mod_div(r.get(), a.get(), b.get(), m.get()), 1);
        Bn want = bn_word(c.expected);
        EXPECT_EQ(BN_cmp(r.get(), want.get()), 0) << c.a << "/" << c.b << " mod " << c.m;
    }
    // r may be the dividend; a large case checked by multiplying back.
    Bn a = bn(), b = bn(), back = bn();
    BN_rand_range(a.get(), p);
    BN_rand_range(b.get(), p);
    // The dividend is saved first because the quotient replaces it. As a is below p, multiplying
    // the quotient by b modulo p must give back exactly the saved value.
    Bn a_copy(BN_dup(a.get()));
    bn_mod_div(a.get(), a.get(), b.get(), p);
    BN_mod_mul(back.get(), a.get(), b.get(), p, ctx);
    EXPECT_EQ(BN_cmp(back.get(), a_copy.get()), 0);
}

TEST_F(EcOperations, CopyCopiesAllThreeCoordinates)
{
    Point src, dst;
    Bn k;
    random_jacobian(src, k, false);
    // The destination comes first, the source second.
    EXPECT_EQ(ec_point_copy(dst.pt, src.pt), 1);
    EXPECT_EQ(dst.str(), src.str());
}

// The group is only read: multiplications into distinct points may run at once.
TEST_F(EcOperations, MultiplicationsOnSeveralThreadsShareOneGroup)
{
    constexpr int kThreads = 4;
    Point pt;
    Bn k_base;
    random_jacobian(pt, k_base, false);
    // Scalars and expected values are prepared before any thread starts: they use the fixture's
    // ctx, and a BN_CTX must not be used by several threads at once.
    std::vector<Bn> ks;
    std::vector<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        ks.push_back(bn());
        BN_rand(ks.back().get(), 256, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
        Bn total = bn();
        BN_mul(total.get(), ks.back().get(), k_base.get(), ctx);
        expected.push_back(expected_multiple(total.get()));
    }
    // Points can be neither copied nor moved, so the vector holds pointers to them. All are
    // created up front, and each thread writes only its own while pt, ks and group are shared for
    // reading.
    std::vector<std::unique_ptr<Point>> results;
    for (int t = 0; t < kThreads; ++t)
        results.push_back(std::make_unique<Point>());
    std::vector<std::thread> threads;
    // t is captured by value, since the loop changes it while earlier threads may still be
    // running.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { ec_point_mul(group, results[t]->pt, ks[t].get(), pt.pt); });
    for (std::thread &th : threads)
        th.join();
    // Results are read only after every join, and affine_of uses ctx on this thread alone.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(affine_of(*results[t]), expected[t]) << "thread " << t;
}

// The doubling takes the general-a formula: on a curve whose a is not p - 3
// (secp256k1, a = 0) the multiples must still agree with OpenSSL.
TEST(EcOperationsOtherCurve, MultiplesOnACurveWithAZeroMatchOpenSsl)
{
    EC_GROUP *ref = EC_GROUP_new_by_curve_name(NID_secp256k1);
    ASSERT_NE(ref, nullptr);
    BN_CTX *ctx = BN_CTX_new();
    ec_group *group = ec_group_new();
    Bn p = bn(), a = bn(), b = bn(), gx = bn(), gy = bn(), one = bn_word(1);
    ASSERT_TRUE(EC_GROUP_get_curve(ref, p.get(), a.get(), b.get(), ctx));
    // Guards the premise of the test. The slope term of a doubling is 3X^2 + aZ^4; a shortcut that
    // assumes a = p - 3 would pass on SM2 and fail here, where the second part vanishes.
    ASSERT_TRUE(BN_is_zero(a.get()));
    ASSERT_TRUE(EC_POINT_get_affine_coordinates(ref, EC_GROUP_get0_generator(ref), gx.get(),
                                                gy.get(), ctx));
    ec_point_set_xyz(group, p.get(), a.get(), b.get());
    ec_group_set_order(group, EC_GROUP_get0_order(ref));
    // The base point is G itself, so k alone determines the expected result and no second scalar
    // is multiplied in as in the SM2 tests.
    Point g(gx.get(), gy.get(), one.get());

    for (int i = 0; i < 8; ++i) {
        Bn k = bn();
        BN_rand(k.get(), 256, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
        if (i == 0)
            BN_set_word(k.get(), 2); // a doubling alone
        Point res, affine;
        ASSERT_EQ(ec_point_mul(group, res.pt, k.get(), g.pt), 1);
        // This comparison goes through ec_point_to_affine, because affine_of belongs to the SM2
        // fixture and works modulo that curve's p.
        ASSERT_EQ(ec_point_to_affine(group, res.pt, affine.pt), 1);

        EC_POINT *r = EC_POINT_new(ref);
        Bn x = bn(), y = bn();
        ASSERT_TRUE(EC_POINT_mul(ref, r, k.get(), nullptr, nullptr, ctx));
        ASSERT_TRUE(EC_POINT_get_affine_coordinates(ref, r, x.get(), y.get(), ctx));
        EC_POINT_free(r);
        EXPECT_EQ(hex(affine.pt->X) + "," + hex(affine.pt->Y), hex(x.get()) + "," + hex(y.get()))
            << "k = " << hex(k.get());
    }
    ec_group_free(group);
    BN_CTX_free(ctx);
    EC_GROUP_free(ref);
}

} // namespace
