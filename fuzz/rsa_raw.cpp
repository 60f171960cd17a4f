// The textbook-RSA transform with bit lengths of the input's choosing, every string in a
// buffer of exactly the length those bits give: the result must be OpenSSL's modular power,
// and a modulus that admits none must be refused without writing the output.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/bn.h>

#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "rsa_raw.h"

namespace {

using Bytes = std::vector<uint8_t>;

// in^exponent mod modulus over little-endian strings; false when there is no such number.
bool OpensslPower(const Bytes& in, const Bytes& exponent, const Bytes& modulus, Bytes* out)
{
    BIGNUM* x = BN_lebin2bn(in.data(), static_cast<int>(in.size()), nullptr);
    BIGNUM* e = BN_lebin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    BIGNUM* n = BN_lebin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* r = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    const bool ok = !BN_is_zero(n) && BN_mod_exp(r, x, e, n, ctx) == 1 &&
                    BN_bn2lebinpad(r, out->data(), static_cast<int>(out->size())) >= 0;
    BN_CTX_free(ctx);
    BN_free(r);
    BN_free(n);
    BN_free(e);
    BN_free(x);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const uint32_t modBits = input.ConsumeIntegralInRange<uint32_t>(0, 2100);
    const uint32_t expBits = input.ConsumeBool() ? input.ConsumeIntegralInRange<uint32_t>(0, 40)
                                                 : input.ConsumeIntegralInRange<uint32_t>(0, 2100);
    const size_t lmod = (modBits + 7) / 8;
    const size_t lexp = (expBits + 7) / 8;
    auto draw = [&](size_t length) {
        Bytes bytes = input.ConsumeBytes<uint8_t>(length);
        bytes.resize(length, 0);
        return bytes;
    };
    Bytes modulus = draw(lmod);
    Bytes exponent = draw(lexp);
    Bytes in = draw(lmod);
    // Exactly sized buffers; a zero length still gets a valid pointer.
    Bytes out(lmod ? lmod : 1, 0xE7);
    const Bytes untouched = out;
    auto ptr = [](Bytes& b) { return b.empty() ? reinterpret_cast<uint8_t*>(&b) : b.data(); };
    const uint8_t result = RsaRawTransform(ptr(in), ptr(exponent), ptr(modulus), out.data(), expBits, modBits);

    Bytes expected(lmod, 0);
    const bool defined = modBits > 0 && OpensslPower(in, exponent, modulus, &expected);
    if (!defined) {
        FUZZ_CHECK(result == 1 && out == untouched, "modBits %u: no power exists, result %u", modBits, result);
        return 0;
    }
    FUZZ_CHECK(result == 0, "modBits %u expBits %u: refused a defined power", modBits, expBits);
    FUZZ_CHECK(out == expected, "modBits %u expBits %u: the power differs from OpenSSL", modBits, expBits);
    return 0;
}
