// The SM2 signing loop under nonces chosen by the test: this executable supplies its own
// random_bits, so the library's generator is not linked in and each draw hands out the
// next scripted 32 bytes. An empty script makes the draw fail, so no loop here can run on.
// Shows the published signature from its fixed nonce, every redraw rule, and the refusals
// that come before any draw.
#include "sm2.h"

#include "helpers/openssl_bn.h"
#include "helpers/vectors.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <deque>
#include <memory>

namespace {

using dov_test::Bytes;

std::deque<Bytes> g_draws; // the nonces still to hand out, 32 bytes each
int g_drawCount = 0;       // draws asked for, failed ones included

} // namespace

extern "C" int random_bits(int nbits, unsigned char *out)
{
    ++g_drawCount;
    if (nbits != 256 || g_draws.empty())
        return 1;
    std::memcpy(out, g_draws.front().data(), 32);
    g_draws.pop_front();
    return 0;
}

namespace {

using dov_test::Bn;
using dov_test::bn_bytes;
using dov_test::bytes32;

class Sm2NonceDraws : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SM2_Init(), 0);
        group = EC_GROUP_new_by_curve_name(NID_sm2);
        ctx = BN_CTX_new();
        n = EC_GROUP_get0_order(group);
        g_draws.clear();
        g_drawCount = 0;
    }
    void TearDown() override
    {
        BN_CTX_free(ctx);
        EC_GROUP_free(group);
        SM2_Free();
    }

    // x1 of k*G, by OpenSSL.
    Bn x_of(const BIGNUM *k)
    {
        EC_POINT *r = EC_POINT_new(group);
        Bn x(BN_new());
        EXPECT_TRUE(EC_POINT_mul(group, r, k, nullptr, nullptr, ctx));
        EXPECT_TRUE(EC_POINT_get_affine_coordinates(group, r, x.get(), nullptr, ctx));
        EC_POINT_free(r);
        return x;
    }

    Bn random_below_n()
    {
        Bn v(BN_new());
        BN_rand_range(v.get(), n);
        if (BN_is_zero(v.get()))
            BN_one(v.get());
        return v;
    }

    // Signs with SM2_SignWithLen; the length word after the call goes to *word.
    int sign(const Bytes &e, const Bytes &d, unsigned char *sig, uint32_t *word)
    {
        *word = 64;
        return SM2_SignWithLen(e.data(), 32, d.data(), 32, sig, word);
    }

    // r and s as the signature must hold them for nonce k.
    void expect_signature_of(const unsigned char *sig, const Bytes &e, const BIGNUM *d, const BIGNUM *k)
    {
        Bn r(BN_new()), s(BN_new()), rd(BN_new()), u(BN_new()), w(BN_new()), wi(BN_new());
        Bn eb = bn_bytes(e), x1 = x_of(k);
        BN_mod_add(r.get(), eb.get(), x1.get(), n, ctx);
        BN_mod_mul(rd.get(), r.get(), d, n, ctx);
        BN_mod_sub(u.get(), k, rd.get(), n, ctx);
        BN_copy(w.get(), d);
        BN_add_word(w.get(), 1);
        BN_mod_inverse(wi.get(), w.get(), n, ctx);
        BN_mod_mul(s.get(), u.get(), wi.get(), n, ctx);
        EXPECT_EQ(Bytes(sig, sig + 32), bytes32(r.get()));
        EXPECT_EQ(Bytes(sig + 32, sig + 64), bytes32(s.get()));
    }

    EC_GROUP *group = nullptr;
    BN_CTX *ctx = nullptr;
    const BIGNUM *n = nullptr;
};

TEST_F(Sm2NonceDraws, ThePublishedNonceGivesThePublishedSignature)
{
    dov_test::VectorFile file("sm2.txt");
    bool seen = false;
    for (size_t i = 0; i < file.size(); ++i) {
        const dov_test::VectorCase &v = file[i];
        if (!v.Has("k"))
            continue;
        SCOPED_TRACE(v.Name());
        seen = true;
        g_draws = {v.Get("k")};
        unsigned char sig[64];
        uint32_t word = 0;
        ASSERT_EQ(sign(v.Get("e"), v.Get("d"), sig, &word), 0);
        EXPECT_EQ(word, 64u);
        EXPECT_EQ(Bytes(sig, sig + 32), v.Get("r"));
        EXPECT_EQ(Bytes(sig + 32, sig + 64), v.Get("s"));
        EXPECT_EQ(g_drawCount, 1);
    }
    EXPECT_TRUE(seen);
}

TEST_F(Sm2NonceDraws, EachRedrawRuleTakesAFreshNonce)
{
    Bn d = random_below_n(), k = random_below_n(), k2 = random_below_n();
    Bytes d_bytes = bytes32(d.get());
    Bn x1 = x_of(k.get());

    // e chosen so that the first nonce k meets the rule; k2 then signs.
    Bn zero_e(BN_new()), sum_e(BN_new()), tmp(BN_new());
    BN_mod_sub(zero_e.get(), n, x1.get(), n, ctx);       // r = e + x1 = 0
    BN_mod_sub(tmp.get(), n, k.get(), n, ctx);           // r = n - k: r + k = n
    BN_mod_sub(sum_e.get(), tmp.get(), x1.get(), n, ctx);
    Bytes e_random = bytes32(random_below_n().get());

    // For s = 0 the key is chosen instead: k = r * d, so d = k / r.
    Bn r(BN_new()), ri(BN_new()), s_zero_d(BN_new());
    Bn e_rand = bn_bytes(e_random);
    BN_mod_add(r.get(), e_rand.get(), x1.get(), n, ctx);
    BN_mod_inverse(ri.get(), r.get(), n, ctx);
    BN_mod_mul(s_zero_d.get(), k.get(), ri.get(), n, ctx);

    Bytes n_bytes = bytes32(n);
    struct Case {
        const char *rule;
        Bytes first; // the nonce that must be thrown away
        Bytes e;
        const BIGNUM *d;
    } cases[] = {
        {"k = 0", Bytes(32, 0), e_random, d.get()},
        {"k = n, which is 0 mod n", n_bytes, e_random, d.get()},
        {"r = 0", bytes32(k.get()), bytes32(zero_e.get()), d.get()},
        {"r + k = n", bytes32(k.get()), bytes32(sum_e.get()), d.get()},
        {"s = 0", bytes32(k.get()), e_random, s_zero_d.get()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        g_draws = {c.first, bytes32(k2.get())};
        g_drawCount = 0;
        unsigned char sig[64];
        uint32_t word = 0;
        ASSERT_EQ(sign(c.e, bytes32(c.d), sig, &word), 0);
        EXPECT_EQ(g_drawCount, 2);
        expect_signature_of(sig, c.e, c.d, k2.get());
    }
}

TEST_F(Sm2NonceDraws, AFailedDrawEndsTheSigning)
{
    Bytes d = bytes32(random_below_n().get()), e = bytes32(random_below_n().get());
    struct Case {
        const char *what;
        std::deque<Bytes> draws;
        int count;
    } cases[] = {
        {"the first draw fails", {}, 1},
        {"the redraw after k = 0 fails", {Bytes(32, 0)}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_draws = c.draws;
        g_drawCount = 0;
        unsigned char sig[64];
        std::memset(sig, 0xA5, sizeof sig);
        uint32_t word = 0;
        EXPECT_EQ(sign(e, d, sig, &word), 1);
        EXPECT_EQ(word, 0u);
        EXPECT_EQ(g_drawCount, c.count);
        EXPECT_EQ(Bytes(sig, sig + 64), Bytes(64, 0xA5));
    }
}

TEST_F(Sm2NonceDraws, KeysOutsideTheRangeAreRefusedBeforeAnyDraw)
{
    Bn n_minus_1(BN_dup(n));
    BN_sub_word(n_minus_1.get(), 1);
    Bytes e = bytes32(random_below_n().get());
    for (const Bytes &d : {Bytes(32, 0), bytes32(n_minus_1.get()), bytes32(n), Bytes(32, 0xFF)}) {
        g_draws = {bytes32(random_below_n().get())};
        g_drawCount = 0;
        unsigned char sig[64];
        uint32_t word = 0;
        EXPECT_EQ(sign(e, d, sig, &word), 1);
        EXPECT_EQ(g_drawCount, 0);
    }
}

} // namespace
