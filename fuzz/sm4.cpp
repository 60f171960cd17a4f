// SM4_Decrypt with lengths, modes and buffers of the input's choosing: a refusal exactly where
// the interface says, otherwise OpenSSL's decipherment and its result.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "helpers/openssl_crypt.h"
#include "sm4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using Bytes = std::vector<uint8_t>;
    FuzzedDataProvider input(data, size);
    const uint8_t mode = input.ConsumeIntegralInRange<uint8_t>(0, 3);
    const bool nullIv = input.ConsumeIntegralInRange(0, 15) == 0;
    int len = input.ConsumeIntegralInRange(-40, 400);
    if (input.ConsumeIntegralInRange(0, 15) == 0) {
        // Any int; above the buffers' size only lengths that must be refused (not whole blocks).
        len = input.ConsumeIntegral<int>();
        if (len > 400) len |= 1;
    }
    Bytes key = input.ConsumeBytes<uint8_t>(16);
    key.resize(16, 0);
    Bytes iv = input.ConsumeBytes<uint8_t>(16);
    iv.resize(16, 0);
    const bool openssl = input.ConsumeBool();
    // Buffers of exactly the length (one byte for lengths that must be refused).
    const size_t bytes = len > 0 && len <= 400 ? static_cast<size_t>(len) : 1;
    Bytes in = input.ConsumeBytes<uint8_t>(bytes);
    in.resize(bytes, 0);
    const bool cbc = mode == SM4_MODE_CBC;
    if (openssl && len > 0 && len % 16 == 0 && mode <= 1 && !(cbc && nullIv)) {
        // A cipher text that OpenSSL made from the input's plaintext.
        in = dov_test::OpensslCryptRaw(cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), true, key.data(), iv.data(), in);
    }
    Bytes out(bytes, 0xC3);
    const Bytes untouched = out;
    const Bytes ivBefore = iv;

    const int result = SM4_Decrypt(nullIv ? nullptr : iv.data(), out.data(), len, in.data(), key.data(), mode);

    FUZZ_CHECK(iv == ivBefore, "SM4_Decrypt wrote its IV");
    const bool refused = len <= 0 || len % 16 != 0 || mode > 1 || (cbc && nullIv);
    if (refused) {
        FUZZ_CHECK(result == -1 && out == untouched, "len %d mode %u: must be refused, writing nothing", len, mode);
        return 0;
    }
    const Bytes plain = dov_test::OpensslCryptRaw(cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), false, key.data(), iv.data(), in);
    FUZZ_CHECK(out == plain, "len %d mode %u: output differs from OpenSSL", len, mode);
    FUZZ_CHECK(result == len - plain.back(), "len %d: result %d, expected %d", len, result, len - plain.back());
    return 0;
}
