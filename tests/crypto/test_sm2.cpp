// SM2 signing: Z and e against the published and OpenSSL-made vectors, every signature
// checked by OpenSSL's SM2 verification, the set-up states, and the length-word rules.
#include "sm2.h"
#include "sm3.h"

#include "helpers/openssl_bn.h"
#include "helpers/vectors.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = dov_test::Bytes;

using dov_test::Bn;
using dov_test::bn_bytes;
using dov_test::bytes32;
using dov_test::FromHex;

// ---- OpenSSL as the independent side ----

struct PkeyFree {
    // Lets Pkey release its key when it leaves scope; unique_ptr does not call this for a null
    // pointer.
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The returned number belongs to the static group, which lives until the program ends. Callers
// must not free or change it, and take a BN_dup when they need to do arithmetic on it.
const BIGNUM *sm2_order()
{
    static EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_sm2);
    return EC_GROUP_get0_order(group);
}

// The uncompressed public key 04 || x || y of d, computed by OpenSSL.
Bytes public_key_of(const BIGNUM *d)
{
    EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_sm2);
    EC_POINT *q = EC_POINT_new(group);
    // The scalar in this position multiplies the group's own generator; the null point and scalar
    // leave out the second term, so q = d*G.
    EXPECT_TRUE(EC_POINT_mul(group, q, d, nullptr, nullptr, nullptr));
    Bytes out(65);
    EXPECT_EQ(EC_POINT_point2oct(group, q, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                                 nullptr),
              65u);
    EC_POINT_free(q);
    EC_GROUP_free(group);
    return out;
}

// Builds a key object from the encoded public key, with the private number added only when one is
// given. The choice between key pair and public key in the import below has to follow the same
// condition. The caller owns the result.
Pkey sm2_key(const Bytes &pub, const BIGNUM *priv = nullptr)
{
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
    if (priv != nullptr)
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv);
    // The builder keeps only references to the pushed strings until this call, so pub must stay
    // alive up to here.
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY *key = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(ctx, &key, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params), 1);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return Pkey(key);
}

// OpenSSL's SM2 verification of r || s over msg under the given user ID.
bool openssl_verifies(EVP_PKEY *key, const Bytes &id, const Bytes &msg, const unsigned char *sig)
{
    // OpenSSL reads the signature in DER form, so the raw 64 bytes are split into r (bytes 0 to
    // 31) and s (bytes 32 to 63) and encoded again.
    ECDSA_SIG *es = ECDSA_SIG_new();
    // The set0 call hands both numbers over to the signature object, which frees them; freeing
    // them here as well would be a double free.
    ECDSA_SIG_set0(es, BN_bin2bn(sig, 32, nullptr), BN_bin2bn(sig + 32, 32, nullptr));
    // A null pointer makes the encoder allocate the buffer itself, which is why it is released
    // with OPENSSL_free.
    unsigned char *der = nullptr;
    int der_len = i2d_ECDSA_SIG(es, &der);
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(key, nullptr);
    // The ID goes into Z, which is hashed ahead of the message, so it has to be set before the
    // verification is started.
    EXPECT_GT(EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size()), 0);
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    EXPECT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key), 1);
    int ok = EVP_DigestVerify(md, der, der_len, msg.data(), msg.size());
    // The digest context does not own a key context set from outside, so the two are freed
    // separately, the one that refers to the other first.
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    OPENSSL_free(der);
    ECDSA_SIG_free(es);
    // The call returns 1 for a good signature, 0 for a bad one and can return a negative value on
    // an error; comparing with 1 counts errors as not verified.
    return ok == 1;
}

// Hashes through OpenSSL, so the expected digests do not depend on the SM3 code that is being
// tested.
Bytes sm3(const Bytes &data)
{
    Bytes out(32);
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sm3(), nullptr), 1);
    return out;
}

Bytes random_bytes(size_t n)
{
    Bytes out(n);
    // An empty vector may have a null data pointer, so nothing is asked of the generator for n =
    // 0.
    if (n > 0)
        EXPECT_EQ(RAND_bytes(out.data(), static_cast<int>(n)), 1);
    return out;
}

Bn random_private_key()
{
    Bn range = Bn(BN_dup(sm2_order())), d = Bn(BN_new());
    // The draw lies in [0, range - 1]. With range = n - 2 that is 0 to n - 3, and adding 1 gives 1
    // to n - 2. The value n - 1 is left out because signing divides by 1 + d, which would then be
    // 0 mod n.
    BN_sub_word(range.get(), 2); // d in [1, n - 2]
    BN_rand_range(d.get(), range.get());
    BN_add_word(d.get(), 1);
    return d;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- fixtures ----

class Sm2 : public ::testing::Test {
protected:
    // The curve is held in globals, so every test of this fixture sets it up for itself. A failed
    // ASSERT here keeps the test body from running.
    void SetUp() override { ASSERT_EQ(SM2_Init(), 0); }
    void TearDown() override
    {
        // Releasing the curve after each test leaves none behind for the tests that start from an
        // empty state.
        SM2_Free();
        EXPECT_EQ(g_sm2Group, nullptr);
        EXPECT_EQ(g_sm2Generator, nullptr);
    }

    // The ID length is passed in 16 bits, so id may hold at most 65535 bytes. No key length is
    // passed, so pub must hold the full 65 bytes of 04 || x || y.
    Bytes get_e(const Bytes &msg, const Bytes &id, const Bytes &pub)
    {
        Bytes e(32);
        EXPECT_EQ(SM2_GetE(msg.data(), static_cast<uint32_t>(msg.size()), id.data(),
                           static_cast<uint16_t>(id.size()), pub.data(), e.data()),
                  0);
        return e;
    }
    Bytes get_z(const Bytes &id, const Bytes &pub)
    {
        Bytes z(32);
        EXPECT_EQ(SM2_GetZ(id.data(), static_cast<uint16_t>(id.size()), pub.data(), 65, z.data()), 0);
        return z;
    }

    // What Z must be: SM3 over ENTL || ID || a || b || Gx || Gy || x || y.
    Bytes expected_z(const Bytes &id, const Bytes &pub)
    {
        const sm2_curve_text &c = SM2_RecommendedCurve;
        // The ID length in bits, cut to 16 bits and then written high byte first: 16 bytes give
        // 128, so 00 80, while 8192 bytes give 65536, which wraps to 00 00.
        uint16_t bits = static_cast<uint16_t>(8 * id.size());
        Bytes entl = {static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
        // The first byte of pub is the form marker and takes no part in Z, so the copy starts one
        // byte later.
        return sm3(concat({entl, id, FromHex(c.a), FromHex(c.b), FromHex(c.gx), FromHex(c.gy),
                           Bytes(pub.begin() + 1, pub.end())}));
    }
};

using Sm2NoCurve = ::testing::Test;

// ---- vectors ----

TEST_F(Sm2, MatchesTheVectorFile)
{
    dov_test::VectorFile file("sm2.txt");
    // Case 0 holds the curve numbers; the loop further down starts at 1 because the other three
    // are signing cases.
    ASSERT_EQ(file.size(), 4u);
    const sm2_curve_text &c = SM2_RecommendedCurve;

    const dov_test::VectorCase &curve = file[0];
    const std::pair<const char *, const char *> fields[] = {
        {"p", c.p}, {"a", c.a}, {"b", c.b}, {"n", c.n}, {"gx", c.gx}, {"gy", c.gy}};
    for (const auto &f : fields)
        EXPECT_EQ(curve.Get(f.first), FromHex(f.second)) << f.first;
    EXPECT_STREQ(c.h, "1");

    for (size_t i = 1; i < file.size(); ++i) {
        const dov_test::VectorCase &v = file[i];
        SCOPED_TRACE(v.Name());
        Bytes pub = concat({{0x04}, v.Get("x"), v.Get("y")});
        const Bytes &id = v.Get("id");
        const Bytes &msg = v.Get("msg");
        uint16_t bits = static_cast<uint16_t>(8 * id.size());
        EXPECT_EQ(v.Get("entl"), Bytes({static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)}));
        EXPECT_EQ(get_z(id, pub), v.Get("z"));
        Bytes e = get_e(msg, id, pub);
        EXPECT_EQ(e, v.Get("e"));

        // Q = d*G with our own arithmetic.
        Bn d = bn_bytes(v.Get("d"));
        ec_point *q = ec_point_new();
        ec_point_mul(g_sm2Group, q, d.get(), g_sm2Generator);
        // The product is brought to affine form in place before X and Y are read, since only then
        // are they the plain coordinates of the point.
        ec_point_to_affine(g_sm2Group, q, q);
        EXPECT_EQ(bytes32(q->X), v.Get("x"));
        EXPECT_EQ(bytes32(q->Y), v.Get("y"));

        // The published signature from its fixed nonce: r = e + x1, s = (k - r d) / (1 + d).
        if (v.Has("k")) {
            // SM2_Sign takes no nonce, so the published signature is rebuilt step by step from the
            // group functions and the given k.
            Bn k = bn_bytes(v.Get("k")), n(BN_new()), x1(BN_new()), y1(BN_new()), z1(BN_new());
            ec_group_get_order(g_sm2Group, n.get());
            ec_point_mul(g_sm2Group, q, k.get(), g_sm2Generator);
            ec_point_to_affine(g_sm2Group, q, q);
            ec_point_get_xyz(q, x1.get(), y1.get(), z1.get());
            Bn r(BN_new()), rd(BN_new()), u(BN_new()), w(BN_new()), s(BN_new()), eb = bn_bytes(e);
            BN_CTX *ctx = BN_CTX_new();
            // r is reduced mod n, not mod p, although x1 is a field coordinate.
            BN_mod_add(r.get(), eb.get(), x1.get(), n.get(), ctx);
            BN_mul(rd.get(), r.get(), d.get(), ctx);
            // k - r*d is normally a large negative number and is not reduced here; bn_mod_div has
            // to bring it into the range of n.
            BN_sub(u.get(), k.get(), rd.get());
            BN_copy(w.get(), d.get());
            BN_add_word(w.get(), 1);
            EXPECT_EQ(bn_mod_div(s.get(), u.get(), w.get(), n.get()), 1);
            EXPECT_EQ(bytes32(r.get()), v.Get("r"));
            EXPECT_EQ(bytes32(s.get()), v.Get("s"));
            BN_CTX_free(ctx);
        }
        ec_point_free(q);

        // And our own signature of that e verifies with OpenSSL.
        unsigned char sig[64];
        // This signature uses a nonce of its own and so can't be compared with the published
        // bytes, only verified.
        ASSERT_EQ(SM2_Sign(e.data(), v.Get("d").data(), sig), 0);
        Pkey key = sm2_key(pub);
        EXPECT_TRUE(openssl_verifies(key.get(), id, msg, sig));
    }
    file.ExpectAllRead();
}

// ---- signatures checked by OpenSSL ----

TEST_F(Sm2, EverySignatureVerifiesWithOpenSsl)
{
    // Length 16 is listed twice so that it comes up more often than the others.
    const size_t id_lengths[] = {16, 16, 1, 5, 31, 64, 200};
    for (int i = 0; i < 60; ++i) {
        Bn d = random_private_key();
        Bytes pub = public_key_of(d.get());
        Bytes id = random_bytes(id_lengths[i % 7]);
        // The lengths run from 0 to 96 and do not repeat within the 60 rounds: i = 0 gives an
        // empty message, i = 13 gives 91 bytes and i = 14 gives 98 mod 97 = 1.
        Bytes msg = random_bytes(static_cast<size_t>(i * 7 % 97));
        Bytes e = get_e(msg, id, pub);
        // Comparing e with OpenSSL's digest first tells a wrong digest apart from a wrong
        // signature.
        ASSERT_EQ(e, sm3(concat({expected_z(id, pub), msg})));
        unsigned char sig[64];
        ASSERT_EQ(SM2_Sign(e.data(), bytes32(d.get()).data(), sig), 0);
        Pkey key = sm2_key(pub);
        EXPECT_TRUE(openssl_verifies(key.get(), id, msg, sig)) << "case " << i;
        // A signature of another message must not verify.
        Bytes other = msg;
        // One extra byte changes e but leaves key, ID and signature alone, so a verification that
        // accepted everything would be noticed.
        other.push_back(0x55);
        EXPECT_FALSE(openssl_verifies(key.get(), id, other, sig)) << "case " << i;
    }
}

TEST_F(Sm2, ShortRAndSStillFillTheirThirtyTwoBytes)
{
    Bn d = random_private_key();
    Bytes pub = public_key_of(d.get()), id = random_bytes(16), msg = random_bytes(16);
    Bytes e = get_e(msg, id, pub), key_bytes = bytes32(d.get());
    Pkey key = sm2_key(pub);
    unsigned char sig[64];
    int attempts = 0;
    // About one signature in 128 has r or s below 2^248; stop at the first.
    do {
        // Signing the same e again is enough, because each call draws a new nonce and so gives a
        // new r and s.
        ASSERT_EQ(SM2_Sign(e.data(), key_bytes.data(), sig), 0);
    } while (sig[0] != 0 && sig[32] != 0 && ++attempts < 4000);
    // The loop also ends after 4000 signatures. At one in 128, the chance of no short value by
    // then is about e^-31, so reaching the limit points to a fault and not to bad luck.
    ASSERT_TRUE(sig[0] == 0 || sig[32] == 0) << "no short r or s in " << attempts << " signatures";
    EXPECT_TRUE(openssl_verifies(key.get(), id, msg, sig));
}

TEST_F(Sm2, TwoSignaturesOfOneDigestDiffer)
{
    Bn d = random_private_key();
    Bytes e = random_bytes(32), key_bytes = bytes32(d.get());
    unsigned char a[64], b[64];
    ASSERT_EQ(SM2_Sign(e.data(), key_bytes.data(), a), 0);
    ASSERT_EQ(SM2_Sign(e.data(), key_bytes.data(), b), 0);
    // r and s are compared apart, as a fresh nonce must change both halves.
    EXPECT_NE(std::memcmp(a, b, 32), 0);
    EXPECT_NE(std::memcmp(a + 32, b + 32, 32), 0);
}

TEST_F(Sm2, PrivateKeysOutsideOneToNMinusTwoAreRefused)
{
    const BIGNUM *n = sm2_order();
    // The four refused values are 0, n - 1 (for which 1 + d is 0 mod n), n itself and 2^256 - 1,
    // the largest number that 32 bytes can hold.
    Bn zero(BN_new()), n_minus_1(BN_dup(n)), n_copy(BN_dup(n)), top(BN_new());
    BN_sub_word(n_minus_1.get(), 1);
    BN_set_bit(top.get(), 256);
    BN_sub_word(top.get(), 1);
    Bytes e = random_bytes(32);
    for (BIGNUM *d : {zero.get(), n_minus_1.get(), n_copy.get(), top.get()}) {
        unsigned char sig[64];
        std::memset(sig, 0xA5, sizeof sig);
        // The room is large enough and all lengths are right, so the call gets as far as the key's
        // value. The word then becomes 0, unlike after a wrong argument, which leaves it as it
        // was.
        uint32_t room = 64;
        EXPECT_EQ(SM2_SignWithLen(e.data(), 32, bytes32(d).data(), 32, sig, &room), 1);
        EXPECT_EQ(room, 0u); // the signing itself failed
        EXPECT_EQ(Bytes(sig, sig + 64), Bytes(64, 0xA5));
    }
    // The two ends of the range sign, and OpenSSL accepts them.
    Bn one(BN_new()), n_minus_2(BN_dup(n));
    // d = 1 and d = n - 2 are the smallest and largest keys allowed; they catch a range check that
    // is off by one.
    BN_one(one.get());
    BN_sub_word(n_minus_2.get(), 2);
    for (BIGNUM *d : {one.get(), n_minus_2.get()}) {
        Bytes pub = public_key_of(d), id = random_bytes(16), msg = random_bytes(16);
        Bytes ee = get_e(msg, id, pub);
        unsigned char sig[64];
        ASSERT_EQ(SM2_Sign(ee.data(), bytes32(d).data(), sig), 0);
        Pkey key = sm2_key(pub);
        EXPECT_TRUE(openssl_verifies(key.get(), id, msg, sig));
    }
}

// ---- identity and message digests ----

TEST_F(Sm2, IdentityDigestEdgeCases)
{
    Bn d = random_private_key();
    Bytes pub = public_key_of(d.get());

    // ENTL 0x0000 with no ID at all (194-byte string) and for 8192 bytes (bit length mod 65536).
    Bytes none;
    EXPECT_EQ(get_z(none, pub), expected_z(none, pub));
    // 8192 * 8 = 65536, so the length field is zero again although the ID itself is hashed in
    // full.
    Bytes long_id = random_bytes(8192);
    EXPECT_EQ(get_z(long_id, pub), expected_z(long_id, pub));
    Bytes id16 = random_bytes(16);
    EXPECT_EQ(get_z(id16, pub), expected_z(id16, pub));
    // The longest ID that a 16-bit length can describe: 65535 * 8 = 524280, which is FFF8 after
    // the cut to 16 bits.
    Bytes max_id = random_bytes(65535);
    EXPECT_EQ(get_z(max_id, pub), expected_z(max_id, pub));

    // The form marker is not read.
    Bytes pub00 = pub;
    pub00[0] = 0x00;
    EXPECT_EQ(get_z(id16, pub00), get_z(id16, pub));

    // An empty message: e = SM3(Z).
    EXPECT_EQ(get_e(none, id16, pub), sm3(expected_z(id16, pub)));
}

TEST_F(Sm2, WrongPublicKeyLengthsAreRefused)
{
    // The buffer has 66 bytes so that even the longest length tried below stays inside it. With
    // 256-bit numbers the one accepted length is 1 + 2 * 32 = 65.
    Bytes pub(66, 0x04), id = random_bytes(16), msg = random_bytes(16);
    for (uint32_t len : {0u, 64u, 66u}) {
        Bytes z(32, 0xA5), e(32, 0xA5);
        // An arbitrary start value, to show that a refused call leaves the length word alone.
        uint32_t e_len = 7;
        EXPECT_EQ(SM2_GetZ(id.data(), 16, pub.data(), len, z.data()), 1);
        EXPECT_EQ(SM2_GetEWithLen(msg.data(), 16, id.data(), 16, pub.data(), len, e.data(), &e_len), 1);
        EXPECT_EQ(z, Bytes(32, 0xA5));
        EXPECT_EQ(e, Bytes(32, 0xA5));
        EXPECT_EQ(e_len, 7u);
    }
    Bytes z(32);
    EXPECT_EQ(SM2_GetZ(id.data(), 16, nullptr, 65, z.data()), 1);
}

TEST_F(Sm2, GetEWithLenReportsTheDigestLength)
{
    Bn d = random_private_key();
    Bytes pub = public_key_of(d.get()), id = random_bytes(16), msg = random_bytes(16), e(32);
    // The word is output only in this call: a start value unrelated to any buffer size must not
    // matter.
    uint32_t e_len = 12345;
    ASSERT_EQ(SM2_GetEWithLen(msg.data(), 16, id.data(), 16, pub.data(), 65, e.data(), &e_len), 0);
    EXPECT_EQ(e_len, 32u);
    EXPECT_EQ(e, get_e(msg, id, pub));
}

// ---- the length word of SM2_SignWithLen ----

TEST_F(Sm2, SignatureLengthWordRules)
{
    Bn d = random_private_key();
    Bytes e = random_bytes(32), key = bytes32(d.get());
    // The long key is the good key with a zero byte in front, so it is the same number and can
    // only be refused for its length. The 33-byte digest likewise keeps the longer length within
    // its buffer.
    Bytes long_e = random_bytes(33), long_key = concat({{0}, key});
    // The word holds the room on entry. Below 64 the call fails and reports the 64 bytes needed,
    // even when e and d are bad too, so the room is checked before them. With enough room a bad e
    // or d leaves the word unchanged, and success sets it to 64, as from 4096.
    struct Case {
        const char *what;
        const unsigned char *e;
        uint32_t e_len;
        const unsigned char *d;
        uint32_t d_len;
        uint32_t room;
        int result;
        uint32_t room_after;
    } cases[] = {
        {"room 0", e.data(), 32, key.data(), 32, 0, 1, 64},
        {"room 63", e.data(), 32, key.data(), 32, 63, 1, 64},
        {"room 63, bad e and d too", nullptr, 0, nullptr, 0, 63, 1, 64},
        {"room 64", e.data(), 32, key.data(), 32, 64, 0, 64},
        {"room 65", e.data(), 32, key.data(), 32, 65, 0, 64},
        {"room 4096", e.data(), 32, key.data(), 32, 4096, 0, 64},
        {"e null", nullptr, 32, key.data(), 32, 64, 1, 64},
        {"e 31 bytes", e.data(), 31, key.data(), 32, 100, 1, 100},
        {"e 33 bytes", long_e.data(), 33, key.data(), 32, 100, 1, 100},
        {"d null", e.data(), 32, nullptr, 32, 100, 1, 100},
        {"d 31 bytes", e.data(), 32, key.data(), 31, 100, 1, 100},
        {"d 33 bytes", e.data(), 32, long_key.data(), 33, 100, 1, 100},
    };
    for (const Case &c : cases) {
        unsigned char sig[64];
        std::memset(sig, 0xA5, sizeof sig);
        uint32_t room = c.room;
        EXPECT_EQ(SM2_SignWithLen(c.e, c.e_len, c.d, c.d_len, sig, &room), c.result) << c.what;
        EXPECT_EQ(room, c.room_after) << c.what;
        // Any refusal must leave the signature buffer untouched, whichever rule caused it.
        if (c.result != 0)
            EXPECT_EQ(Bytes(sig, sig + 64), Bytes(64, 0xA5)) << c.what;
    }
    uint32_t room = 64;
    EXPECT_EQ(SM2_SignWithLen(e.data(), 32, key.data(), 32, nullptr, &room), 1);
    EXPECT_EQ(room, 64u);
}

// ---- bn_bn2bin_fixed ----

TEST(Sm2Bytes, FixedLengthOutput)
{
    // The result is the number of significant bytes, not the padded length: 0102 in 4 bytes gives
    // 2, and zero gives 0. A number that is too long gives -1 and writes nothing.
    struct Case {
        const char *hex;
        int len;
        int result;
        Bytes out;
    } cases[] = {
        {"0", 4, 0, {0, 0, 0, 0}},
        {"0102", 4, 2, {0, 0, 1, 2}},
        {"-0102", 4, 2, {0, 0, 1, 2}}, // the sign is ignored
        {"A1B2C3D4", 4, 4, {0xA1, 0xB2, 0xC3, 0xD4}},
        {"01A1B2C3D4", 4, -1, {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const Case &c : cases) {
        // BN_hex2bn allocates the number when it is given a null pointer, so each round frees its
        // own.
        BIGNUM *b = nullptr;
        BN_hex2bn(&b, c.hex);
        Bytes out(4, 0xEE);
        EXPECT_EQ(bn_bn2bin_fixed(b, c.len, out.data()), c.result) << c.hex;
        EXPECT_EQ(out, c.out) << c.hex;
        BN_free(b);
    }
    // A 33-byte number does not go into 32 bytes.
    Bn big(BN_new());
    // 2^256 has 257 bits and is thus the smallest number that needs a 33rd byte.
    BN_set_bit(big.get(), 256);
    Bytes out(32, 0xEE);
    EXPECT_EQ(bn_bn2bin_fixed(big.get(), 32, out.data()), -1);
    EXPECT_EQ(out, Bytes(32, 0xEE));
}

// ---- the set-up states ----

TEST(Sm2Setup, StateTable)
{
    // These tests have no fixture, so each brings the globals into a known state itself.
    SM2_Free();
    EXPECT_EQ(SM2_Free(), 0); // nothing set up, twice
    EXPECT_EQ(g_sm2Group, nullptr);
    EXPECT_EQ(g_sm2Generator, nullptr);

    ASSERT_EQ(SM2_Init(), 0);
    // The addresses are kept to tell records left in place from equal ones built anew.
    ec_group *group = g_sm2Group;
    ec_point *generator = g_sm2Generator;
    ASSERT_NE(group, nullptr);
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(g_sm2KeyBits, 256u);
    EXPECT_EQ(g_sm2DigestBits, 256u);

    // A second set-up keeps the records and the sizes, whatever it is asked for.
    EXPECT_EQ(SM2_Init(), 0);
    EXPECT_EQ(g_sm2Group, group);
    EXPECT_EQ(g_sm2Generator, generator);
    // The call reports success yet changes nothing, not even the sizes. To change curves, SM2_Free
    // has to come first.
    EXPECT_EQ(SM2_SetCurve(0, 192, "17", "1", "1", "13", "1", "1", "1"), 0);
    EXPECT_EQ(g_sm2Group, group);
    EXPECT_EQ(g_sm2KeyBits, 256u);
    EXPECT_EQ(g_sm2DigestBits, 256u);

    // The generator is (Gx, Gy, 1) and the group has the curve.
    Bn x(BN_new()), y(BN_new()), z(BN_new());
    ec_point_get_xyz(generator, x.get(), y.get(), z.get());
    EXPECT_EQ(bytes32(x.get()), FromHex(SM2_RecommendedCurve.gx));
    EXPECT_EQ(bytes32(y.get()), FromHex(SM2_RecommendedCurve.gy));
    EXPECT_TRUE(BN_is_one(z.get()));
    // The same getter applied to the group yields p, a and b in place of X, Y and Z.
    ec_point_get_xyz(group, x.get(), y.get(), z.get());
    EXPECT_EQ(bytes32(x.get()), FromHex(SM2_RecommendedCurve.p));
    EXPECT_EQ(bytes32(y.get()), FromHex(SM2_RecommendedCurve.a));
    EXPECT_EQ(bytes32(z.get()), FromHex(SM2_RecommendedCurve.b));
    Bn n(BN_new());
    ec_group_get_order(group, n.get());
    EXPECT_EQ(BN_cmp(n.get(), sm2_order()), 0);

    EXPECT_EQ(SM2_Free(), 0);
    EXPECT_EQ(g_sm2Group, nullptr);
    EXPECT_EQ(g_sm2Generator, nullptr);
    EXPECT_EQ(SM2_Free(), 0);

    // After a release the next set-up builds afresh.
    ASSERT_EQ(SM2_Init(), 0);
    // Only non-null is checked here: the allocator may hand out the old address again, so a
    // comparison with it would prove nothing.
    EXPECT_NE(g_sm2Group, nullptr);
    EXPECT_NE(g_sm2Generator, nullptr);
    SM2_Free();
}

TEST(Sm2Setup, HalfSetUpIsDiscardedAndBuiltAgain)
{
    // One key, ID and message serve the whole test, so the digest after each rebuilding can be
    // compared with that of an ordinary set-up.
    Bn d = random_private_key();
    Bytes pub = public_key_of(d.get()), id = random_bytes(16), msg = random_bytes(16);
    ASSERT_EQ(SM2_Init(), 0);
    Bytes reference(32);
    ASSERT_EQ(SM2_GetE(msg.data(), 16, id.data(), 16, pub.data(), reference.data()), 0);
    SM2_Free();

    // Round 0 leaves only a generator and round 1 only a group. The record is handed to the
    // global, and this test does not free it itself.
    for (int only_group = 0; only_group < 2; ++only_group) {
        if (only_group)
            g_sm2Group = ec_group_new(); // curve numbers all zero
        else
            g_sm2Generator = ec_point_new();
        Bytes e(32, 0xA5);
        // One of the two records is not enough to work with: the call fails and writes nothing.
        EXPECT_EQ(SM2_GetE(msg.data(), 16, id.data(), 16, pub.data(), e.data()), 1);
        EXPECT_EQ(e, Bytes(32, 0xA5));
        ASSERT_EQ(SM2_Init(), 0);
        ASSERT_NE(g_sm2Group, nullptr);
        ASSERT_NE(g_sm2Generator, nullptr);
        ASSERT_EQ(SM2_GetE(msg.data(), 16, id.data(), 16, pub.data(), e.data()), 0);
        // An equal digest shows that the curve was really built again and the empty half was not
        // kept, as a group of zeros would give other bytes for a and b.
        EXPECT_EQ(e, reference);
        SM2_Free();
    }
}

TEST(Sm2Setup, NothingIsWrittenWithoutACurve)
{
    SM2_Free();
    Bn d = random_private_key();
    Bytes pub = public_key_of(d.get()), id = random_bytes(16), msg = random_bytes(16);
    Bytes key = bytes32(d.get()), e = random_bytes(32);
    Bytes out(64, 0xA5);
    // 9 is less than the room a signature needs, but it must stay 9 and not become 64: without a
    // curve there is no size to report, so that check comes before the one on the room.
    uint32_t word = 9;
    EXPECT_EQ(SM2_GetE(msg.data(), 16, id.data(), 16, pub.data(), out.data()), 1);
    EXPECT_EQ(SM2_GetZ(id.data(), 16, pub.data(), 65, out.data()), 1);
    EXPECT_EQ(SM2_GetEWithLen(msg.data(), 16, id.data(), 16, pub.data(), 65, out.data(), &word), 1);
    EXPECT_EQ(word, 9u);
    EXPECT_EQ(SM2_Sign(e.data(), key.data(), out.data()), 1);
    EXPECT_EQ(SM2_SignWithLen(e.data(), 32, key.data(), 32, out.data(), &word), 1);
    EXPECT_EQ(word, 9u);
    EXPECT_EQ(out, Bytes(64, 0xA5));

    Bn dn = bn_bytes(key);
    // The inner signing function takes group and generator as arguments, so the null case is tried
    // on it directly as well.
    EXPECT_EQ(sm2_sign_core(out.data(), nullptr, nullptr, dn.get(), e.data()), 1);
    EXPECT_EQ(out, Bytes(64, 0xA5));
}

// ---- set-ups of other sizes ----

// A curve given to SM2_SetCurve from nothing, with its own size; the recommended curve
// (and the size 256) again at the end.
class OtherSize {
public:
    OtherSize(uint32_t bits, const sm2_curve_text &c)
    {
        // SM2_SetCurve keeps a curve that is already there, so the old one has to go first.
        SM2_Free();
        // A constructor can't use ASSERT, so the outcome is stored and each test checks it before
        // going on.
        result = SM2_SetCurve(0, bits, c.p, c.a, c.b, c.n, c.gx, c.gy, c.h);
    }
    // Runs even when an ASSERT leaves the test early, so a foreign size doesn't reach the next
    // test. The release has to come before SM2_Init, which would otherwise keep the present curve
    // and its size.
    ~OtherSize()
    {
        SM2_Free();
        EXPECT_EQ(SM2_Init(), 0);
        EXPECT_EQ(g_sm2KeyBits, 256u);
        SM2_Free();
    }
    // A copy would run the destructor's release and set-up a second time, in the middle of a test.
    OtherSize(const OtherSize &) = delete;
    OtherSize &operator=(const OtherSize &) = delete;
    int result;
};

// The curve prime192v1, as OpenSSL holds it, in the text form of SM2_RecommendedCurve.
struct P192 {
    EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_X9_62_prime192v1);
    std::string text[7];
    // Holds pointers into the strings of text, so it is valid only while this object lives and the
    // strings stay unchanged. All seven are filled before the pointers are taken.
    sm2_curve_text curve;
    P192()
    {
        Bn p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new());
        EC_GROUP_get_curve(group, p.get(), a.get(), b.get(), nullptr);
        EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), x.get(), y.get(),
                                        nullptr);
        // This order must match the members of sm2_curve_text, as the strings are assigned to them
        // by position.
        const BIGNUM *all[] = {p.get(), a.get(), b.get(), EC_GROUP_get0_order(group), x.get(), y.get()};
        for (int i = 0; i < 6; ++i) {
            char *h = BN_bn2hex(all[i]);
            // The string copies the digits, so OpenSSL's buffer can be freed at once.
            text[i] = h;
            OPENSSL_free(h);
        }
        text[6] = "1";
        curve = {text[0].c_str(), text[1].c_str(), text[2].c_str(), text[3].c_str(),
                 text[4].c_str(), text[5].c_str(), text[6].c_str()};
    }
    ~P192() { EC_GROUP_free(group); }
    Bytes field(const BIGNUM *v) const
    {
        // 192 / 8 = 24 bytes; the padded form keeps leading zeros, so a short coordinate doesn't
        // shift the fields after it in a hash or key.
        Bytes out(24);
        BN_bn2binpad(v, out.data(), 24);
        return out;
    }
};

TEST(Sm2OtherSizes, SizesLargerThanTheirFieldsGiveNoIdentityDigest)
{
    // The 256-bit numbers of the recommended curve do not fit 24-byte fields.
    OtherSize setup(192, SM2_RecommendedCurve);
    // The set-up itself accepts numbers that are too long for the size; the mismatch only comes
    // out when they are written to their fields.
    ASSERT_EQ(setup.result, 0);
    ASSERT_EQ(g_sm2KeyBits, 192u);
    // 1 + 2 * 24 = 49 is the right key length for this size, so the refusal below comes from the
    // curve numbers and not from the length check.
    Bytes pub(49, 0x04), id = random_bytes(16), msg = random_bytes(16);
    Bytes z(32, 0xA5), e(32, 0xA5);
    uint32_t e_len = 7;
    EXPECT_EQ(SM2_GetZ(id.data(), 16, pub.data(), 49, z.data()), 1);
    EXPECT_EQ(SM2_GetEWithLen(msg.data(), 16, id.data(), 16, pub.data(), 49, e.data(), &e_len), 1);
    EXPECT_EQ(z, Bytes(32, 0xA5));
    EXPECT_EQ(e, Bytes(32, 0xA5));
    EXPECT_EQ(e_len, 7u);
}

TEST(Sm2OtherSizes, A192BitSetUpDigestsWithTheFoldedFormAndSigns)
{
    P192 curve;
    // Declared after the curve and therefore destroyed before it, so the text outlives the set-up
    // that was made from it.
    OtherSize setup(192, curve.curve);
    ASSERT_EQ(setup.result, 0);
    ASSERT_EQ(g_sm2DigestBits, 192u);

    // A key pair on the curve, by OpenSSL.
    BN_CTX *ctx = BN_CTX_new();
    const BIGNUM *n = EC_GROUP_get0_order(curve.group);
    Bn d(BN_new()), range(BN_dup(n)), qx(BN_new()), qy(BN_new());
    // The same draw as in random_private_key, but with the order of this curve: d lies in [1, n -
    // 2].
    BN_sub_word(range.get(), 2);
    BN_rand_range(d.get(), range.get());
    BN_add_word(d.get(), 1);
    EC_POINT *q = EC_POINT_new(curve.group);
    EC_POINT_mul(curve.group, q, d.get(), nullptr, nullptr, ctx);
    EC_POINT_get_affine_coordinates(curve.group, q, qx.get(), qy.get(), ctx);
    Bytes pub = concat({{0x04}, curve.field(qx.get()), curve.field(qy.get())});

    // e = the 24-byte folded SM3 of Z || M, Z over 24-byte fields.
    Bytes id = random_bytes(16), msg = random_bytes(16);
    Bn a(BN_new()), b(BN_new()), gx(BN_new()), gy(BN_new());
    EC_GROUP_get_curve(curve.group, nullptr, a.get(), b.get(), ctx);
    EC_POINT_get_affine_coordinates(curve.group, EC_GROUP_get0_generator(curve.group), gx.get(),
                                    gy.get(), ctx);
    // 00 80 is the 128-bit length of the 16-byte ID. Z remains a full 32-byte SM3 value; only the
    // fields inside it shrink to 24 bytes.
    Bytes z = sm3(concat({{0x00, 0x80}, id, curve.field(a.get()), curve.field(b.get()),
                          curve.field(gx.get()), curve.field(gy.get()), curve.field(qx.get()),
                          curve.field(qy.get())}));
    Bytes z_msg = concat({z, msg}), want_e(24);
    // The folding is taken from the library's own function, so this checks which digest is used
    // and over which bytes, not the folding itself.
    sm3_digest192(static_cast<int>(z_msg.size()), z_msg.data(), want_e.data());

    Bytes e(32, 0xA5);
    uint32_t e_len = 0;
    ASSERT_EQ(SM2_GetEWithLen(msg.data(), 16, id.data(), 16, pub.data(), 49, e.data(), &e_len), 0);
    EXPECT_EQ(e_len, 24u);
    EXPECT_EQ(Bytes(e.begin(), e.begin() + 24), want_e);
    // The digest fills 24 of the 32 bytes, and the other 8 must keep their filler.
    EXPECT_EQ(Bytes(e.begin() + 24, e.end()), Bytes(8, 0xA5));
    uint32_t wrong_len = 0;
    // The key length follows the curve size: 65 bytes, right for 256 bits, are refused here.
    EXPECT_EQ(SM2_GetEWithLen(msg.data(), 16, id.data(), 16, pub.data(), 65, e.data(), &wrong_len), 1);

    // r || s in 48 bytes, checked by the verification of GB/T 32918.2 on OpenSSL's
    // arithmetic: with t = r + s, the x of s*G + t*Q gives back r as (e + x) mod n.
    Bytes d_bytes = curve.field(d.get());
    unsigned char sig[64];
    std::memset(sig, 0xA5, sizeof sig);
    // More room than needed: a 192-bit signature takes 2 * 24 = 48 bytes, and the word must come
    // back with that number.
    uint32_t room = 64;
    ASSERT_EQ(SM2_SignWithLen(e.data(), 24, d_bytes.data(), 24, sig, &room), 0);
    EXPECT_EQ(room, 48u);
    EXPECT_EQ(Bytes(sig + 48, sig + 64), Bytes(16, 0xA5));
    Bn r(BN_bin2bn(sig, 24, nullptr)), s(BN_bin2bn(sig + 24, 24, nullptr)), t(BN_new());
    Bn eb(BN_bin2bn(e.data(), 24, nullptr)), x1(BN_new()), back(BN_new());
    // From s = (k - r*d) / (1 + d) follows k = s + (r + s)*d. So s*G + t*Q is k*G, the point whose
    // x went into r when signing.
    BN_mod_add(t.get(), r.get(), s.get(), n, ctx);
    EC_POINT *sum = EC_POINT_new(curve.group);
    ASSERT_TRUE(EC_POINT_mul(curve.group, sum, s.get(), q, t.get(), ctx));
    ASSERT_TRUE(EC_POINT_get_affine_coordinates(curve.group, sum, x1.get(), nullptr, ctx));
    BN_mod_add(back.get(), eb.get(), x1.get(), n, ctx);
    EXPECT_EQ(BN_cmp(back.get(), r.get()), 0);
    // The equation alone does not limit s, so its range of 1 to n - 1 is checked separately.
    EXPECT_FALSE(BN_is_zero(s.get()));
    EXPECT_LT(BN_cmp(s.get(), n), 0);
    EC_POINT_free(sum);
    EC_POINT_free(q);
    BN_CTX_free(ctx);
}

TEST(Sm2OtherSizes, ADigestSizeOtherThan256Or192GivesNoDigest)
{
    P192 curve; // 192-bit numbers fit the 28-byte fields of a 224-bit set-up
    OtherSize setup(224, curve.curve);
    ASSERT_EQ(setup.result, 0);
    // 1 + 2 * 28 = 57 bytes, the right key length for 224 bits, so that the length check is
    // passed.
    Bytes pub(57, 0x04), id = random_bytes(16), msg = random_bytes(16), z(32), e(32, 0xA5);
    // Z succeeds because it is a full SM3 value at any size; only e needs a digest form that
    // matches the set-up, and there is none for 224 bits.
    EXPECT_EQ(SM2_GetZ(id.data(), 16, pub.data(), 57, z.data()), 0);
    uint32_t e_len = 7;
    EXPECT_EQ(SM2_GetEWithLen(msg.data(), 16, id.data(), 16, pub.data(), 57, e.data(), &e_len), 1);
    EXPECT_EQ(e, Bytes(32, 0xA5));
    EXPECT_EQ(e_len, 7u);
}

TEST(Sm2OtherSizes, ASetUpWithoutKeyBytesRefusesToSign)
{
    // No byte of a draw would be read into k, so every k would be 0: refused, not looped.
    OtherSize setup(0, SM2_RecommendedCurve);
    ASSERT_EQ(setup.result, 0);
    Bn d(BN_new());
    // 5 lies well inside the allowed range, so the refusal can't be due to the private key.
    BN_set_word(d.get(), 5);
    Bytes e = random_bytes(32), sig(64, 0xA5);
    // Called directly with the globals, so that no length check of the outer functions can refuse
    // first.
    EXPECT_EQ(sm2_sign_core(sig.data(), g_sm2Group, g_sm2Generator, d.get(), e.data()), 1);
    EXPECT_EQ(sig, Bytes(64, 0xA5));
}

} // namespace
