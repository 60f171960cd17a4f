// OpenSSL as the independent reference of the fuzz oracles: raw block-cipher runs without
// padding.
#ifndef DOV_FUZZ_OPENSSL_REFERENCE_H
#define DOV_FUZZ_OPENSSL_REFERENCE_H

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace dov_fuzz {

// cipher over whole blocks of data, encrypting or decrypting; iv may be null for ECB. Empty
// when OpenSSL refuses.
inline std::vector<uint8_t> OpensslCrypt(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key,
                                         const uint8_t* iv, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out(data.size() + 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int length = 0;
    int last = 0;
    const bool ok = ctx != nullptr && EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_CipherUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, out.data() + length, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(ok ? static_cast<size_t>(length + last) : 0);
    return out;
}

}  // namespace dov_fuzz

#endif
