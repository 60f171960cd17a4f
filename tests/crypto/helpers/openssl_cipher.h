// OpenSSL as the independent reference for the cipher tests: raw (unpadded) encryption
// and decryption of whole blocks through EVP.
#ifndef DOV_TESTS_CRYPTO_HELPERS_OPENSSL_CIPHER_H
#define DOV_TESTS_CRYPTO_HELPERS_OPENSSL_CIPHER_H

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace dov_test {

// Runs cipher over data without padding; iv may be null for ECB. Fails the test on error.
inline std::vector<uint8_t> OpensslCrypt(const EVP_CIPHER *cipher, bool encrypt, const uint8_t *key,
                                         const uint8_t *iv, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> out(data.size() + 32);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    bool ok = ctx != nullptr && EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + len, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok) << "OpenSSL cipher failed";
    out.resize(ok ? static_cast<size_t>(len + fin) : 0);
    return out;
}

}  // namespace dov_test

#endif
