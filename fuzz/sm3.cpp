// SM3 on messages of any length, absorbed in pieces of any length: the digest must be
// OpenSSL's, and the folded 24- and 20-byte forms the XOR folds of its words.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "sm3.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes OpensslSm3(const Bytes& message)
{
    Bytes digest(32);
    unsigned length = 0;
    EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_sm3(), nullptr);
    return digest;
}

uint32_t WordOf(const Bytes& digest, int i)
{
    return static_cast<uint32_t>(digest[4 * i]) << 24 | digest[4 * i + 1] << 16 | digest[4 * i + 2] << 8 |
           digest[4 * i + 3];
}

Bytes Words(const std::vector<uint32_t>& words)
{
    Bytes out;
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(w >> shift));
    return out;
}

Bytes Folded(const Bytes& digest, int n)
{
    auto v = [&](int i) { return WordOf(digest, i); };
    if (n == 24) return Words({v(0) ^ v(1) ^ v(4), v(1) ^ v(5), v(2) ^ v(6), v(3) ^ v(7), v(2) ^ v(5), v(3) ^ v(6)});
    return Words({v(0) ^ v(1) ^ v(4), v(1) ^ v(2) ^ v(5), v(2) ^ v(6), v(3) ^ v(7), v(3) ^ v(6)});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const uint8_t n = input.ConsumeIntegral<uint8_t>();
    const int pieces = input.ConsumeIntegralInRange(0, 8);
    std::vector<size_t> cuts;
    for (int i = 0; i < pieces; ++i) cuts.push_back(input.ConsumeIntegralInRange<size_t>(0, 200));
    const Bytes message = input.ConsumeRemainingBytes<uint8_t>();
    const Bytes reference = OpensslSm3(message);

    // One-shot, into a buffer of exactly 32 bytes. The length is an int: a negative one is
    // refused, nothing read or written.
    if (!message.empty() && (message[0] & 1)) {
        const int negative = -1 - static_cast<int>(message.size());
        Bytes out(32, 0x5A);
        FUZZ_CHECK(sm3_digest(negative, message.data(), out.data()) == -1 && out == Bytes(32, 0x5A),
                   "sm3_digest took the length %d", negative);
        FUZZ_CHECK(sm3_digest192(negative, message.data(), out.data()) == -1 && out == Bytes(32, 0x5A),
                   "sm3_digest192 took the length %d", negative);
    }
    Bytes exact(message);
    Bytes out(32, 0);
    sm3_digest(static_cast<int>(message.size()), exact.data(), out.data());
    FUZZ_CHECK(out == reference, "sm3_digest of %zu bytes differs from OpenSSL", message.size());
    Bytes out24(24, 0);
    sm3_digest192(static_cast<int>(message.size()), exact.data(), out24.data());
    FUZZ_CHECK(out24 == Folded(reference, 24), "sm3_digest192 of %zu bytes is not the 24-byte fold", message.size());
    if (message.size() >= 32) {
        sm3_digest(static_cast<int>(message.size()), exact.data(), exact.data());  // out aliases data
        FUZZ_CHECK(Bytes(exact.begin(), exact.begin() + 32) == reference, "sm3_digest in place differs");
    }

    // Incremental, in the input's pieces, then the form that n asks for.
    sm3_ctx ctx;
    sm3_init(&ctx);
    size_t at = 0;
    for (size_t cut : cuts) {
        const size_t take = cut < message.size() - at ? cut : message.size() - at;
        Bytes piece(message.begin() + at, message.begin() + at + take);  // exactly take bytes
        sm3_update(&ctx, piece.empty() ? nullptr : piece.data(), static_cast<uint32_t>(take));
        at += take;
    }
    Bytes rest(message.begin() + at, message.end());
    sm3_update(&ctx, rest.empty() ? nullptr : rest.data(), static_cast<uint32_t>(rest.size()));
    const size_t written = n == 32 ? 32 : n == 24 ? 24 : n == 20 ? 20 : 0;
    Bytes final(written ? written : 1, 0x5A);
    const Bytes untouched = final;
    sm3_final(&ctx, n, final.data());
    if (written == 0)
        FUZZ_CHECK(final == untouched, "sm3_final with n = %u wrote output", n);
    else
        FUZZ_CHECK(final == (n == 32 ? reference : Folded(reference, n)), "sm3_final(%u) after %d pieces differs", n,
                   pieces);
    return 0;
}
