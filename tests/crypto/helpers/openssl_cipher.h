// OpenSSL as the independent reference for the cipher tests: raw (unpadded) encryption
// and decryption of whole blocks through EVP.
#ifndef DOV_TESTS_CRYPTO_HELPERS_OPENSSL_CIPHER_H
#define DOV_TESTS_CRYPTO_HELPERS_OPENSSL_CIPHER_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "helpers/openssl_crypt.h"

namespace dov_test {

// Runs cipher over data without padding; iv may be null for ECB. Fails the test on error.
inline std::vector<uint8_t> OpensslCrypt(const EVP_CIPHER *cipher, bool encrypt, const uint8_t *key,
                                         const uint8_t *iv, const std::vector<uint8_t> &data)
{
    bool ok = false;
    std::vector<uint8_t> out = OpensslCryptRaw(cipher, encrypt, key, iv, data, &ok);
    EXPECT_TRUE(ok) << "OpenSSL cipher failed";
    return out;
}

}  // namespace dov_test

#endif
