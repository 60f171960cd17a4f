// OpenSSL as the independent reference of the cipher checks: raw (unpadded) encryption and
// decryption of whole blocks through EVP. Free of the test framework, so that the fuzz
// oracles use the same reference.
#ifndef DOV_TESTS_CRYPTO_HELPERS_OPENSSL_CRYPT_H
#define DOV_TESTS_CRYPTO_HELPERS_OPENSSL_CRYPT_H

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace dov_test {

// Runs cipher over data without padding; iv may be null for ECB. *ok (when given) says whether
// OpenSSL did it; on failure the result is empty.
inline std::vector<uint8_t> OpensslCryptRaw(const EVP_CIPHER *cipher, bool encrypt, const uint8_t *key,
                                            const uint8_t *iv, const std::vector<uint8_t> &data, bool *ok = nullptr)
{
    std::vector<uint8_t> out(data.size() + 32);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    const bool done = ctx != nullptr && EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
                      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                      EVP_CipherUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size())) == 1 &&
                      EVP_CipherFinal_ex(ctx, out.data() + len, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(done ? static_cast<size_t>(len + fin) : 0);
    if (ok != nullptr) *ok = done;
    return out;
}

}  // namespace dov_test

#endif
