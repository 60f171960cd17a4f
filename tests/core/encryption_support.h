// What the authentication, encrypted-report and credential suites share: OpenSSL as the
// independent reference (textbook RSA on little-endian strings, SM4/AES-CBC decryption, SM2
// verification), the reset of the state of those concerns, and a log scan for key material.
#ifndef DOV_TESTS_CORE_ENCRYPTION_SUPPORT_H
#define DOV_TESTS_CORE_ENCRYPTION_SUPPORT_H

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "authentication.h"
#include "encrypted_reports.h"
#include "helpers/core_fixture.h"
#include "helpers/core_state.h"
#include "sm2.h"

namespace enc_test {

using Bytes = std::vector<uint8_t>;

inline Bytes Slice(const uint8_t* data, size_t offset, size_t length)
{
    return Bytes(data + offset, data + offset + length);
}

// in^exponent mod modulus, all little-endian; the result has the modulus length.
inline Bytes RsaLE(const Bytes& in, const Bytes& exponent, const Bytes& modulus)
{
    BIGNUM* x = BN_lebin2bn(in.data(), static_cast<int>(in.size()), nullptr);
    BIGNUM* e = BN_lebin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    BIGNUM* n = BN_lebin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* r = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    Bytes out(modulus.size(), 0);
    if (BN_mod_exp(r, x, e, n, ctx) == 1) BN_bn2lebinpad(r, out.data(), static_cast<int>(out.size()));
    BN_CTX_free(ctx);
    BN_free(r);
    BN_free(n);
    BN_free(e);
    BN_free(x);
    return out;
}

// OpenSSL's CBC decryption without padding (SM4 with a 16-byte key, AES-256 with 32 bytes).
inline Bytes DecipherCbc(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, const Bytes& in)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 16);
    int length = 0, last = 0;
    EVP_DecryptInit_ex(ctx, cipher, nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, out.data(), &length, in.data(), static_cast<int>(in.size()));
    EVP_DecryptFinal_ex(ctx, out.data() + length, &last);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(length + last));
    return out;
}

// The public key (04 || x || y) of the big-endian SM2 private key d, by OpenSSL.
inline Bytes Sm2PublicKeyOf(const uint8_t* d)
{
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    EC_POINT* q = EC_POINT_new(group);
    BIGNUM* k = BN_bin2bn(d, 32, nullptr);
    Bytes out(65, 0);
    EC_POINT_mul(group, q, k, nullptr, nullptr, nullptr);
    EC_POINT_point2oct(group, q, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr);
    BN_free(k);
    EC_POINT_free(q);
    EC_GROUP_free(group);
    return out;
}

// The state of authentication and encrypted reports back at its load values.
using dov_test::ResetEncryptionState;

// The first 8-byte run of secret that occurs in text, as "name at offset" ("" when none).
// Every window of every secret is looked for, so a partial leak shows too.
struct Secret {
    std::string name;
    Bytes bytes;
};
inline std::string FindLeak(const std::string& text, const std::vector<Secret>& secrets)
{
    for (const Secret& secret : secrets) {
        for (size_t at = 0; at + 8 <= secret.bytes.size(); ++at) {
            const std::string run(reinterpret_cast<const char*>(secret.bytes.data()) + at, 8);
            if (text.find(run) != std::string::npos) return secret.name + " at " + std::to_string(at);
        }
    }
    return "";
}

// The same secrets as hex text, upper and lower case, which a careless line would print.
inline std::vector<Secret> AsHexToo(const std::vector<Secret>& secrets)
{
    std::vector<Secret> all = secrets;
    for (const Secret& secret : secrets) {
        for (const char* digits : {"0123456789abcdef", "0123456789ABCDEF"}) {
            Secret hex{secret.name + " (hex)", {}};
            for (uint8_t b : secret.bytes) {
                hex.bytes.push_back(static_cast<uint8_t>(digits[b >> 4]));
                hex.bytes.push_back(static_cast<uint8_t>(digits[b & 15]));
            }
            all.push_back(hex);
        }
    }
    return all;
}

}  // namespace enc_test

#endif
