// Textbook RSA over Crypto++ integers. Little-endian strings are reversed into zeroed
// big-endian work buffers, exponentiated, and the result reversed back in place.
#include "rsa_raw.h"

#include <cryptopp/integer.h>

#include <cstdlib>
#include <exception>

#include <openssl/crypto.h>

namespace {

// The value big-endian, right-aligned in length bytes with leading zeros. The caller
// guarantees the value fits.
void IntegerToBytes(CryptoPP::Integer value, uint8_t *output, int length)
{
    for (int i = 0; i < length; ++i)
        output[i] = 0;
    const unsigned count = value.ByteCount();
    for (unsigned i = 0; i < count; ++i)
        output[length - 1 - static_cast<int>(i)] = value.GetByte(i);
}

// The work buffers hold the unwrap exponent, the certificate and the key message: they are
// wiped before their memory goes back to the heap.
void WipeAndFree(uint8_t *buffer, size_t length)
{
    if (buffer == nullptr)
        return;
    OPENSSL_cleanse(buffer, length);
    std::free(buffer);
}

}  // namespace

extern "C" {

void ReverseBytes(uint8_t *dst, const uint8_t *src, uint32_t length)
{
    if (dst == src) {
        for (uint32_t j = 0; j < length / 2; ++j) {
            uint8_t t = dst[j];
            dst[j] = dst[length - 1 - j];
            dst[length - 1 - j] = t;
        }
        return;
    }
    for (uint32_t i = 0; i < length; ++i)
        dst[i] = src[length - 1 - i];
}

int BitLengthLE(const uint8_t *bytes, int length)
{
    if (length <= 0)
        return 0;
    int i = length - 1;
    while (i >= 0 && bytes[i] == 0)
        --i;
    if (i < 0)
        return 0;
    int b = 7;
    while (!(bytes[i] & (1u << b)))
        --b;
    return 8 * i + b + 1;
}

uint8_t RsaRawTransform(const uint8_t *input, const uint8_t *exponent, const uint8_t *modulus,
                        uint8_t *output, uint32_t expBits, uint32_t modBits)
{
    const uint32_t lmod = static_cast<uint32_t>((static_cast<uint64_t>(modBits) + 7) / 8);
    const uint32_t lexp = static_cast<uint32_t>((static_cast<uint64_t>(expBits) + 7) / 8);

    if (modBits == 0)
        return 1;

    // Zeroed work buffers; at least one byte each, so that an empty exponent still has one.
    uint8_t *x = static_cast<uint8_t *>(std::calloc(lmod, 1));
    uint8_t *e = static_cast<uint8_t *>(std::calloc(lexp ? lexp : 1, 1));
    uint8_t *m = static_cast<uint8_t *>(std::calloc(lmod, 1));
    uint8_t result = 1;

    if (x != nullptr && e != nullptr && m != nullptr) {
        ReverseBytes(x, input, lmod);
        ReverseBytes(e, exponent, lexp);
        ReverseBytes(m, modulus, lmod);
        try {
            CryptoPP::Integer xi(x, lmod, CryptoPP::Integer::UNSIGNED);
            CryptoPP::Integer ei(e, lexp, CryptoPP::Integer::UNSIGNED);
            CryptoPP::Integer mi(m, lmod, CryptoPP::Integer::UNSIGNED);
            CryptoPP::Integer ri = a_exp_b_mod_c(xi, ei, mi);  // a friend of Integer, found by argument lookup
            // The copy is made before IntegerToBytes writes: an error leaves output untouched.
            IntegerToBytes(CryptoPP::Integer(ri), output, static_cast<int>(lmod));
            ReverseBytes(output, output, lmod);
            result = 0;
        } catch (...) {
            result = 1;
        }
    }

    WipeAndFree(x, lmod);
    WipeAndFree(e, lexp ? lexp : 1);
    WipeAndFree(m, lmod);
    return result;
}

}  // extern "C"
