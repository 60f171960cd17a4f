// The AES module driven through its whole interface in an order, with lengths and options of
// the input's choosing: results as the interface numbers them, and every decryption OpenSSL's.
// Also the one-shot AesdDecryptBuffer that the encrypted reports use, with any lengths.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "aes_decrypt.h"
#include "encrypted_reports.h"
#include "fuzz_support.h"
#include "helpers/openssl_crypt.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Only 16, 24 and 32 reach this function: Model.key is filled by successful imports alone, and
// OneShot checks the key length first. The default case therefore means 32.
const EVP_CIPHER* OpensslAes(size_t keyLength, bool cbc)
{
    switch (keyLength) {
    case 16: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    default: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    }
}

int g_steps = 0;
// SetOption hands this function over as the StepOn value, so each round report made during a
// decryption must carry a data pointer and a step name.
int CountStep(const uint8_t* data, const char* step, int round, void* user)
{
    (void)round;
    (void)user;
    FUZZ_CHECK(data != nullptr && step != nullptr, "a step report without data or name");
    ++g_steps;
    return 0;
}

// What the caller knows of the context: the key it imported and the mode it set.
struct Model {
    // A refused import leaves this as it was, so Decrypt then expects the earlier key to be still
    // in force.
    Bytes key;            // empty: no key
    bool cbc = true;      // as allocated
    bool known = true;    // false once an option the model does not follow was set
};

void SetOption(FuzzedDataProvider& input, AesdContext* ctx, Model& model)
{
    static const uint32_t kOptions[] = {AesdOptionEcb, AesdOptionCbc, AesdOptionStepOn, AesdOptionStepOff};
    const size_t pick = input.ConsumeIntegralInRange<size_t>(0, 4);
    // A pick of 4 takes any 32-bit number, which reaches unknown options and known ones with upper
    // bits set.
    const uint32_t option = pick < 4 ? kOptions[pick] : input.ConsumeIntegral<uint32_t>();
    Bytes iv = input.ConsumeBytes<uint8_t>(16);
    iv.resize(16, 0);
    const bool nullValue = input.ConsumeIntegralInRange(0, 7) == 0;
    // The choice looks at the low 16 bits, as the switch below does. A free number whose low half
    // equals StepOn must also carry a real function, or the context would hold IV bytes as a
    // callback address.
    const void* value = nullValue ? nullptr
                        : (option & 0xFFFF) == AesdOptionStepOn ? reinterpret_cast<const void*>(&CountStep)
                                                                : iv.data();
    const AesdResult result = AesdSetOption(ctx, option, value);
    // Only StepOn needs a value and answers 4 to null; the mode options accept null. An IV given
    // here is not kept in the model, because Decrypt passes its own with every call.
    switch (option & 0xFFFF) {
    case AesdOptionEcb: FUZZ_CHECK(result == 0, "Ecb option: %d", result); model.cbc = false; break;
    case AesdOptionCbc: FUZZ_CHECK(result == 0, "Cbc option: %d", result); model.cbc = true; break;
    case AesdOptionStepOn: FUZZ_CHECK(result == (nullValue ? 4 : 0), "StepOn option: %d", result); break;
    case AesdOptionStepOff: FUZZ_CHECK(result == 0, "StepOff option: %d", result); break;
    default: FUZZ_CHECK(result == 3, "option 0x%X: %d", option, result); break;
    }
}

void ImportKey(FuzzedDataProvider& input, AesdContext* ctx, Model& model)
{
    static const uint32_t kLengths[] = {16, 24, 32};
    const size_t pick = input.ConsumeIntegralInRange<size_t>(0, 3);
    const uint32_t length = pick < 3 ? kLengths[pick] : input.ConsumeIntegralInRange<uint32_t>(0, 80);
    // ConsumeBytes returns fewer bytes once the input runs out; the resize fills up with zeros so
    // that the stated length is really there.
    Bytes key = input.ConsumeBytes<uint8_t>(length);
    key.resize(length ? length : 1, 0);  // a valid pointer also for length 0
    const bool nullKey = input.ConsumeIntegralInRange(0, 15) == 0;
    const AesdResult result = AesdKeyImport(ctx, nullKey ? nullptr : key.data(), length);
    // Null is tested before the length: a null key of 20 bytes must give 3, not 4.
    if (nullKey) {
        FUZZ_CHECK(result == 3, "null key: %d", result);
    } else if (length != 16 && length != 24 && length != 32) {
        FUZZ_CHECK(result == 4, "key of %u bytes: %d", length, result);
    } else {
        FUZZ_CHECK(result == 0, "key of %u bytes: %d", length, result);
        model.key.assign(key.begin(), key.begin() + length);
    }
}

// The checks follow the order in which AesdDecrypt must refuse: partial block 4, then the size
// query, short capacity 11, null IV 7, missing key 9. A call with several faults has to report the
// first of them, so reordering these blocks changes what is demanded.
void Decrypt(FuzzedDataProvider& input, AesdContext* ctx, const Model& model)
{
    const uint32_t inLen = input.ConsumeBool() ? 16 * input.ConsumeIntegralInRange<uint32_t>(0, 12)
                                               : input.ConsumeIntegralInRange<uint32_t>(0, 200);
    const uint32_t capacity = input.ConsumeBool() ? inLen : input.ConsumeIntegralInRange<uint32_t>(0, 220);
    const bool sizeQuery = input.ConsumeIntegralInRange(0, 7) == 0;
    const bool nullIv = input.ConsumeIntegralInRange(0, 15) == 0;
    const uint8_t padding = input.ConsumeBool() ? 0 : input.ConsumeIntegral<uint8_t>();
    Bytes iv = input.ConsumeBytes<uint8_t>(16);
    iv.resize(16, 0);
    Bytes in = input.ConsumeBytes<uint8_t>(inLen);
    in.resize(inLen, 0);
    const bool wholeBlocks = inLen % 16 == 0;
    // Encrypting the bytes first makes them the plaintext that comes back, so the input can choose
    // valid padding; undirected ciphertext would seldom decrypt to it.
    if (!model.key.empty() && model.known && wholeBlocks && input.ConsumeBool())
        in = dov_test::OpensslCryptRaw(OpensslAes(model.key.size(), model.cbc), true, model.key.data(), iv.data(), in);
    // The output is exactly as large as the capacity the caller states.
    Bytes out(capacity ? capacity : 1, 0x77);
    uint32_t outLen = capacity;
    // The call updates the IV in place; iv stays untouched for the OpenSSL reference and the
    // comparison.
    Bytes ivAfter = iv;
    // An empty vector's data() may be null, so empty input passes the literal's address instead.
    const AesdResult result = AesdDecrypt(ctx, in.empty() ? reinterpret_cast<const uint8_t*>("") : in.data(), inLen,
                                          sizeQuery ? nullptr : out.data(), &outLen, nullIv ? nullptr : ivAfter.data(),
                                          padding);
    if (!wholeBlocks) {
        FUZZ_CHECK(result == 4, "input of %u bytes: %d", inLen, result);
        return;
    }
    // The length is reported even on refusal: 32 bytes with capacity 10 must give result 11 and
    // outLen 32. Only removed padding may shorten it.
    FUZZ_CHECK(outLen == inLen || (result == 0 && padding != 0), "output length %u for %u bytes", outLen, inLen);
    if (sizeQuery) {
        FUZZ_CHECK(result == 0 && outLen == inLen, "size query: %d", result);
        return;
    }
    if (capacity < inLen) {
        FUZZ_CHECK(result == 11, "capacity %u for %u bytes: %d", capacity, inLen, result);
        return;
    }
    if (nullIv) {
        FUZZ_CHECK(result == 7, "null IV: %d", result);
        return;
    }
    if (model.key.empty()) {
        FUZZ_CHECK(result == 9, "no key: %d", result);
        return;
    }
    if (!model.known) return;
    const Bytes plain =
        dov_test::OpensslCryptRaw(OpensslAes(model.key.size(), model.cbc), false, model.key.data(), iv.data(), in);
    // CBC chains across calls, so the last cipher block must be left as the next call's IV.
    if (model.cbc && inLen > 0)
        FUZZ_CHECK(Bytes(ivAfter) == Bytes(in.end() - 16, in.end()), "the IV does not end as the last cipher block");
    else
        FUZZ_CHECK(ivAfter == iv, "ECB or empty input changed the IV");
    if (padding == 0) {
        FUZZ_CHECK(result == 0 && Bytes(out.begin(), out.begin() + inLen) == plain, "%u bytes: %d or wrong plaintext",
                   inLen, result);
        return;
    }
    // Valid padding counts upwards to its own length: with n = 3 the plaintext ends in 1, 2, 3.
    // Zero, values above 15 and empty input count as bad padding and must give 12.
    const uint8_t n = inLen ? plain.back() : 0;
    bool padded = n >= 1 && n <= 15 && n <= inLen;
    for (uint32_t i = 0; padded && i < n; ++i) padded = plain[inLen - 1 - i] == n - i;
    if (!padded) {
        FUZZ_CHECK(result == 12, "bad padding: %d", result);
        return;
    }
    // Removed padding must also be wiped from the output: 32 bytes with n = 3 give outLen 29 and
    // zeros in the last three places.
    Bytes expected(plain);
    std::fill(expected.end() - n, expected.end(), 0);
    FUZZ_CHECK(result == 0 && outLen == inLen - n && Bytes(out.begin(), out.begin() + inLen) == expected,
               "padding %u removed wrongly: %d, length %u", n, result, outLen);
}

// AesdDecryptBuffer with any input and key length.
void OneShot(FuzzedDataProvider& input)
{
    const uint32_t inLen = input.ConsumeIntegralInRange<uint32_t>(0, 100);
    const uint32_t keyLen = input.ConsumeIntegralInRange<uint32_t>(0, 40);
    // Both 1 and 2 must select CBC, since the reference below treats any nonzero value so.
    const int cbc = input.ConsumeIntegralInRange(0, 2);
    Bytes key = input.ConsumeBytes<uint8_t>(keyLen);
    key.resize(keyLen ? keyLen : 1, 0);
    Bytes iv = input.ConsumeBytes<uint8_t>(16);
    iv.resize(16, 0);
    Bytes in = input.ConsumeBytes<uint8_t>(inLen);
    in.resize(inLen ? inLen : 1, 0);
    Bytes out(inLen ? inLen : 1, 0);
    const Bytes ivBefore = iv;
    const int result = AesdDecryptBuffer(in.data(), inLen, key.data(), keyLen, cbc, iv.data(), out.data());
    const bool keyOk = keyLen == 16 || keyLen == 24 || keyLen == 32;
    // Block length is judged before key length: 20 bytes with a 5-byte key must give 4, not 9.
    if (inLen % 16 != 0) {
        FUZZ_CHECK(result == 4, "one-shot of %u bytes: %d", inLen, result);
    } else if (!keyOk) {
        FUZZ_CHECK(result == 9, "one-shot with a %u-byte key: %d", keyLen, result);
    } else {
        // For empty input this drops the placeholder byte that kept the pointers valid.
        in.resize(inLen);
        out.resize(inLen);
        FUZZ_CHECK(result == 0, "one-shot: %d", result);
        FUZZ_CHECK(out == dov_test::OpensslCryptRaw(OpensslAes(keyLen, cbc != 0), false, key.data(), ivBefore.data(), in),
                   "one-shot plaintext differs from OpenSSL");
    }
}

}  // namespace

// About a quarter of the inputs test the one-shot call. The others run up to twelve operations on
// one context, so keys and modes carry over from step to step while Model tracks them; a fresh
// Model matches a fresh context, with no key and CBC.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    if (input.ConsumeIntegralInRange(0, 3) == 0) {
        OneShot(input);
        return 0;
    }
    AesdContext* ctx = AesdAlloc();
    FUZZ_CHECK(ctx != nullptr, "no context");
    Model model;
    for (int step = 0; step < 12 && input.remaining_bytes() > 0; ++step) {
        switch (input.ConsumeIntegralInRange(0, 2)) {
        case 0: SetOption(input, ctx, model); break;
        case 1: ImportKey(input, ctx, model); break;
        default: Decrypt(input, ctx, model); break;
        }
    }
    FUZZ_CHECK(AesdFree(&ctx) == 0 && ctx == nullptr, "AesdFree did not clear the context");
    return 0;
}
