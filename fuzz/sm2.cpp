// SM2 signing with keys, user IDs and messages of the input's choosing, and the length-taking
// entry points with any lengths: every signature must pass OpenSSL's SM2 verification of the
// message under that ID, and a private key outside 1 to n - 2 must be refused.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "sm2.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Curve {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM* order = BN_dup(EC_GROUP_get0_order(group));
};
const Curve& TheCurve()
{
    static const Curve* curve = new Curve;
    return *curve;
}

// 04 || x || y of d·G, by OpenSSL.
Bytes PublicKeyOf(const BIGNUM* d)
{
    EC_POINT* q = EC_POINT_new(TheCurve().group);
    Bytes out(65, 0);
    if (EC_POINT_mul(TheCurve().group, q, d, nullptr, nullptr, nullptr) != 1 ||
        EC_POINT_point2oct(TheCurve().group, q, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr) != 65)
        out.clear();
    EC_POINT_free(q);
    return out;
}

EVP_PKEY* VerifyingKey(const Bytes& publicKey)
{
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, publicKey.data(), publicKey.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return key;
}

bool OpensslVerifies(const Bytes& publicKey, const Bytes& id, const Bytes& message, const uint8_t* signature)
{
    EVP_PKEY* key = VerifyingKey(publicKey);
    FUZZ_CHECK(key != nullptr, "OpenSSL takes no SM2 public key");
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(signature, 32, nullptr), BN_bin2bn(signature + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size());
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    const bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key) == 1 &&
                    EVP_DigestVerify(md, der, static_cast<size_t>(derLength), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    EVP_PKEY_free(key);
    return ok;
}

// The fixed-length entry points with the input's lengths: only the stated ones are taken.
void CheckLengths(FuzzedDataProvider& input, const Bytes& publicKey, const Bytes& d)
{
    const uint32_t publicKeyLen = input.ConsumeBool() ? 65 : input.ConsumeIntegralInRange<uint32_t>(0, 70);
    Bytes key(publicKey);
    key.resize(publicKeyLen ? publicKeyLen : 1, 0);
    Bytes message = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64));
    Bytes id = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 32));
    Bytes e(32, 0);
    uint32_t eLen = 0;
    const int got = SM2_GetEWithLen(message.empty() ? nullptr : message.data(), static_cast<uint32_t>(message.size()),
                                    id.empty() ? nullptr : id.data(), static_cast<uint16_t>(id.size()), key.data(),
                                    publicKeyLen, e.data(), &eLen);
    FUZZ_CHECK((got == 0) == (publicKeyLen == 65), "SM2_GetEWithLen with a %u-byte key: %d", publicKeyLen, got);
    if (got == 0) FUZZ_CHECK(eLen == 32, "e of %u bytes", eLen);

    const uint32_t eGiven = input.ConsumeBool() ? 32 : input.ConsumeIntegralInRange<uint32_t>(0, 40);
    const uint32_t dGiven = input.ConsumeBool() ? 32 : input.ConsumeIntegralInRange<uint32_t>(0, 40);
    uint32_t room = input.ConsumeBool() ? 64 : input.ConsumeIntegralInRange<uint32_t>(0, 80);
    Bytes eIn(e);
    eIn.resize(eGiven ? eGiven : 1, 0);
    Bytes dIn(d);
    dIn.resize(dGiven ? dGiven : 1, 0);
    Bytes signature(room ? room : 1, 0);
    const uint32_t roomGiven = room;
    const int signed_ = SM2_SignWithLen(eIn.data(), eGiven, dIn.data(), dGiven, signature.data(), &room);
    if (roomGiven < 64) {
        FUZZ_CHECK(signed_ == 1 && room == 64, "room %u: %d, needed %u", roomGiven, signed_, room);
    } else if (eGiven != 32 || dGiven != 32) {
        FUZZ_CHECK(signed_ == 1, "e of %u and d of %u bytes were taken", eGiven, dGiven);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    FUZZ_CHECK(SM2_Init() == 0, "SM2_Init failed");

    Bytes d = input.ConsumeBytes<uint8_t>(32);
    d.resize(32, 0);
    if (input.ConsumeIntegralInRange(0, 7) == 0) {
        // Keys at the ends of the range: n - 2 + small, and small values.
        BIGNUM* k = BN_dup(TheCurve().order);
        BN_sub_word(k, 4);
        BN_add_word(k, input.ConsumeIntegralInRange(0, 5));
        BN_bn2binpad(k, d.data(), 32);
        BN_free(k);
    }
    // Past 8191 bytes the ID's bit length no longer fits the 16-bit ENTL; OpenSSL refuses it.
    Bytes id = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 300));
    Bytes message = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 600));

    BIGNUM* key = BN_bin2bn(d.data(), 32, nullptr);
    BIGNUM* upper = BN_dup(TheCurve().order);
    BN_sub_word(upper, 2);
    const bool inRange = !BN_is_zero(key) && BN_cmp(key, upper) <= 0;
    Bytes publicKey = inRange ? PublicKeyOf(key) : Bytes(65, 0x04);
    BN_free(upper);
    BN_free(key);

    Bytes e(32, 0);
    const int gotE = SM2_GetE(message.empty() ? nullptr : message.data(), static_cast<uint32_t>(message.size()),
                              id.empty() ? nullptr : id.data(), static_cast<uint16_t>(id.size()), publicKey.data(),
                              e.data());
    FUZZ_CHECK(gotE == 0, "SM2_GetE failed");
    Bytes signature(64, 0);
    const int signedIt = SM2_Sign(e.data(), d.data(), signature.data());
    if (!inRange) {
        FUZZ_CHECK(signedIt == 1, "a private key outside 1 to n - 2 was used");
    } else {
        FUZZ_CHECK(signedIt == 0, "signing with a key in range failed");
        FUZZ_CHECK(OpensslVerifies(publicKey, id, message, signature.data()),
                   "OpenSSL rejects the signature of %zu bytes under a %zu-byte ID", message.size(), id.size());
    }
    CheckLengths(input, publicKey, d);
    return 0;
}
