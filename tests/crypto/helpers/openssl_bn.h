// OpenSSL big numbers for the EC and SM2 tests: an owning pointer, and the 32-byte
// big-endian strings the library's curve functions take and give.
#ifndef DOV_TESTS_CRYPTO_HELPERS_OPENSSL_BN_H
#define DOV_TESTS_CRYPTO_HELPERS_OPENSSL_BN_H

#include <openssl/bn.h>

#include <gtest/gtest.h>

#include <memory>

#include "helpers/vectors.h"

namespace dov_test {

struct BnFree {
    void operator()(BIGNUM *b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The big-endian number in b.
inline Bn bn_bytes(const Bytes &b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)); }

// b as 32 big-endian bytes; a number longer than that fails the test.
inline Bytes bytes32(const BIGNUM *b)
{
    Bytes out(32);
    EXPECT_EQ(BN_bn2binpad(b, out.data(), 32), 32);
    return out;
}

}  // namespace dov_test

#endif
