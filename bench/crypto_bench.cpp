// Crypto library benchmarks: each function of ours beside its OpenSSL counterpart in the
// same run; main prints the ratio of every pair after the runs, from the median of the
// repetitions (--benchmark_repetitions=N, also with --benchmark_report_aggregates_only=true).
// OpenSSL's ciphers are measured at their simplest (a fresh context and an implicitly fetched
// cipher for every report, as a caller without a cache does it) and at their best (the cipher
// fetched once and one context reused), so that the whole distance shows. The parts of the
// AES module's one-shot sequence are measured one by one and printed as its breakdown.
//
// To add a measurement: write a BENCHMARK for ours and one for the reference, and add a
// line to kPairs below (with a goal, if there is one).
#include "aes_decrypt.h"
#include "ec_operations.h"
#include "rsa_raw.h"
#include "seal_random.h"
#include "sm2.h"
#include "sm3.h"
#include "sm4.h"

#include "median_reporter.h"

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// One-shot EVP decryption without padding, as a caller with no cached context would do it.
bool OpensslDecrypt(const EVP_CIPHER *cipher, const uint8_t *key, const uint8_t *iv, const uint8_t *in, int len,
                    uint8_t *out)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0, fin = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx, cipher, nullptr, key, iv) == 1 && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_DecryptUpdate(ctx, out, &n, in, len) == 1 && EVP_DecryptFinal_ex(ctx, out + n, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// OpenSSL at its best for one report: the cipher fetched once and one context kept, set up
// again with the key and IV for every report.
class ReusedDecryptor {
public:
    explicit ReusedDecryptor(const char *name)
        : cipher_(EVP_CIPHER_fetch(nullptr, name, nullptr)), ctx_(EVP_CIPHER_CTX_new()) {}
    ~ReusedDecryptor()
    {
        EVP_CIPHER_CTX_free(ctx_);
        EVP_CIPHER_free(cipher_);
    }
    ReusedDecryptor(const ReusedDecryptor &) = delete;
    ReusedDecryptor &operator=(const ReusedDecryptor &) = delete;

    bool decrypt(const uint8_t *key, const uint8_t *iv, const uint8_t *in, int len, uint8_t *out)
    {
        int n = 0, fin = 0;
        return cipher_ && ctx_ && EVP_DecryptInit_ex2(ctx_, cipher_, key, iv, nullptr) == 1 &&
               EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1 && EVP_DecryptUpdate(ctx_, out, &n, in, len) == 1 &&
               EVP_DecryptFinal_ex(ctx_, out + n, &fin) == 1;
    }

private:
    EVP_CIPHER *cipher_;
    EVP_CIPHER_CTX *ctx_;
};

void reusedDecryption(benchmark::State &state, const char *cipher, size_t keyLength, uint32_t seed)
{
    Bytes key = RandomBytes(keyLength, seed), iv = RandomBytes(16, seed + 1), ct = RandomBytes(32, seed + 2);
    uint8_t out[64];
    ReusedDecryptor decryptor(cipher);
    if (!decryptor.decrypt(key.data(), iv.data(), ct.data(), 32, out)) {
        state.SkipWithError("OpenSSL cipher not available");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(decryptor.decrypt(key.data(), iv.data(), ct.data(), 32, out));
        benchmark::ClobberMemory();
    }
}

// ---- SM3 ----

void BM_Sm3Digest1k(benchmark::State &state)
{
    Bytes msg = RandomBytes(1024, 1);
    uint8_t md[32];
    for (auto _ : state) {
        sm3_digest(static_cast<int>(msg.size()), msg.data(), md);
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(msg.size()));
}
BENCHMARK(BM_Sm3Digest1k);

void BM_OpensslSm3Digest1k(benchmark::State &state)
{
    Bytes msg = RandomBytes(1024, 1);
    uint8_t md[32];
    unsigned int len;
    for (auto _ : state) {
        EVP_Digest(msg.data(), msg.size(), md, &len, EVP_sm3(), nullptr);
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(msg.size()));
}
BENCHMARK(BM_OpensslSm3Digest1k);

// ---- SM4-CBC of one 32-byte pen-report body, key schedule included ----

void BM_Sm4CbcDecrypt32(benchmark::State &state)
{
    Bytes key = RandomBytes(16, 2), iv = RandomBytes(16, 3), ct = RandomBytes(32, 4);
    uint8_t out[32];
    for (auto _ : state) {
        benchmark::DoNotOptimize(SM4_Decrypt(iv.data(), out, 32, ct.data(), key.data(), 1));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Sm4CbcDecrypt32);

void BM_OpensslSm4CbcDecrypt32(benchmark::State &state)
{
    Bytes key = RandomBytes(16, 2), iv = RandomBytes(16, 3), ct = RandomBytes(32, 4);
    uint8_t out[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(OpensslDecrypt(EVP_sm4_cbc(), key.data(), iv.data(), ct.data(), 32, out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpensslSm4CbcDecrypt32);

void BM_OpensslSm4CbcDecrypt32_Reused(benchmark::State &state) { reusedDecryption(state, "SM4-CBC", 16, 2); }
BENCHMARK(BM_OpensslSm4CbcDecrypt32_Reused);

// ---- AES-256-CBC of one 32-byte body, one-shot as the pen-report path does it ----

void BM_AesdOneShot256Cbc32(benchmark::State &state)
{
    Bytes key = RandomBytes(32, 5), iv = RandomBytes(16, 6), ct = RandomBytes(32, 7);
    uint8_t out[32];
    for (auto _ : state) {
        uint8_t ivWork[16];
        memcpy(ivWork, iv.data(), 16);
        AesdContext *ctx = AesdAlloc();
        AesdSetOption(ctx, AesdOptionCbc, ivWork);
        AesdKeyImport(ctx, key.data(), 32);
        uint32_t len = 0;
        AesdDecrypt(ctx, ct.data(), 32, nullptr, &len, nullptr, 0);
        AesdDecrypt(ctx, ct.data(), 32, out, &len, ivWork, 0);
        AesdFree(&ctx);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AesdOneShot256Cbc32);

void BM_OpensslAes256CbcDecrypt32(benchmark::State &state)
{
    Bytes key = RandomBytes(32, 5), iv = RandomBytes(16, 6), ct = RandomBytes(32, 7);
    uint8_t out[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(OpensslDecrypt(EVP_aes_256_cbc(), key.data(), iv.data(), ct.data(), 32, out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OpensslAes256CbcDecrypt32);

void BM_OpensslAes256CbcDecrypt32_Reused(benchmark::State &state) { reusedDecryption(state, "AES-256-CBC", 32, 5); }
BENCHMARK(BM_OpensslAes256CbcDecrypt32_Reused);

// The parts of the one-shot sequence, to see where its time goes.

// AesdAlloc and AesdFree: two zeroed allocations, the seed text, the seeded ISAAC
// initialisation (with its first generation) and the 16 draws of the context's own IV.
void BM_AesdPart_AllocFree(benchmark::State &state)
{
    for (auto _ : state) {
        AesdContext *ctx = AesdAlloc();
        benchmark::DoNotOptimize(ctx);
        AesdFree(&ctx);
    }
}
BENCHMARK(BM_AesdPart_AllocFree);

// The seed text alone: the time in UTC, a heap block of as many bytes as the milliseconds, the
// formatting.
void BM_AesdPart_Seed(benchmark::State &state)
{
    char seed[AESD_SEED_TEXT_MAX];
    for (auto _ : state) {
        AesdGetSeed(seed);
        benchmark::DoNotOptimize(seed);
    }
}
BENCHMARK(BM_AesdPart_Seed);

// The seeded ISAAC initialisation alone (two mixing passes and one generation).
void BM_AesdPart_IsaacInit(benchmark::State &state)
{
    IsaacState isaac;
    Bytes seed = RandomBytes(sizeof isaac.results, 10);
    for (auto _ : state) {
        memcpy(isaac.results, seed.data(), sizeof isaac.results);
        IsaacInit(&isaac, 1);
        benchmark::DoNotOptimize(isaac.results[0]);
    }
}
BENCHMARK(BM_AesdPart_IsaacInit);

// AesdKeyImport of a 256-bit key into a context that has one: the old key destroyed, three
// zeroed allocations, the key expansion.
void BM_AesdPart_KeyImport256(benchmark::State &state)
{
    Bytes key = RandomBytes(32, 5);
    AesdContext *ctx = AesdAlloc();
    for (auto _ : state)
        benchmark::DoNotOptimize(AesdKeyImport(ctx, key.data(), 32));
    AesdFree(&ctx);
}
BENCHMARK(BM_AesdPart_KeyImport256);

// The two AesdDecrypt calls (size query and two CBC blocks) on a keyed context.
void BM_AesdPart_Decrypt32(benchmark::State &state)
{
    Bytes key = RandomBytes(32, 5), iv = RandomBytes(16, 6), ct = RandomBytes(32, 7);
    uint8_t out[32];
    AesdContext *ctx = AesdAlloc();
    AesdKeyImport(ctx, key.data(), 32);
    for (auto _ : state) {
        uint8_t ivWork[16];
        memcpy(ivWork, iv.data(), 16);
        uint32_t len = 0;
        AesdDecrypt(ctx, ct.data(), 32, nullptr, &len, nullptr, 0);
        benchmark::DoNotOptimize(AesdDecrypt(ctx, ct.data(), 32, out, &len, ivWork, 0));
        benchmark::ClobberMemory();
    }
    AesdFree(&ctx);
}
BENCHMARK(BM_AesdPart_Decrypt32);

// ---- textbook RSA, 2048-bit modulus, little-endian strings ----
// The argument is the exponent's bit length: 17 for 65537, 2046 for an exponent of the host
// key's size (the certificate and the key message of an encrypting pad's open).

struct RsaCase {
    Bytes modulus, input, exponent;
    uint32_t expBits;
    explicit RsaCase(int64_t bits) : modulus(RandomBytes(256, 8)), input(RandomBytes(256, 9)), expBits(static_cast<uint32_t>(bits))
    {
        modulus[0] |= 1;      // odd, like an RSA modulus
        modulus[255] |= 0x80; // 2048 bits
        input[255] &= 0x7F;   // below the modulus
        if (expBits == 17) {
            exponent = {0x01, 0x00, 0x01};
        } else {
            // A random odd exponent of exactly expBits bits.
            exponent = RandomBytes((expBits + 7) / 8, 11);
            exponent[0] |= 1;
            const unsigned top = (expBits - 1) % 8;
            exponent.back() = static_cast<uint8_t>((exponent.back() & ((1u << top) - 1)) | (1u << top));
        }
    }
};

void BM_RsaRawTransform2048(benchmark::State &state)
{
    RsaCase c(state.range(0));
    uint8_t out[256];
    const uint32_t modBits = static_cast<uint32_t>(BitLengthLE(c.modulus.data(), 256));
    const uint32_t expBits = static_cast<uint32_t>(BitLengthLE(c.exponent.data(), static_cast<int>(c.exponent.size())));
    if (expBits != c.expBits) {
        state.SkipWithError("exponent of the wrong size");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(RsaRawTransform(c.input.data(), c.exponent.data(), c.modulus.data(), out, expBits, modBits));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RsaRawTransform2048)->Arg(17)->Arg(2046)->Unit(benchmark::kMicrosecond);

void BM_OpensslBnModExp2048(benchmark::State &state)
{
    RsaCase c(state.range(0));
    uint8_t out[256];
    BN_CTX *ctx = BN_CTX_new();
    for (auto _ : state) {
        // Byte strings in and out, as the transform takes and gives them.
        BIGNUM *x = BN_lebin2bn(c.input.data(), 256, nullptr);
        BIGNUM *e = BN_lebin2bn(c.exponent.data(), static_cast<int>(c.exponent.size()), nullptr);
        BIGNUM *m = BN_lebin2bn(c.modulus.data(), 256, nullptr);
        BIGNUM *r = BN_new();
        BN_mod_exp(r, x, e, m, ctx);
        BN_bn2lebinpad(r, out, 256);
        BN_free(x);
        BN_free(e);
        BN_free(m);
        BN_free(r);
        benchmark::ClobberMemory();
    }
    BN_CTX_free(ctx);
}
BENCHMARK(BM_OpensslBnModExp2048)->Arg(17)->Arg(2046)->Unit(benchmark::kMicrosecond);

// ---- SM2 signature and EC point arithmetic on the recommended curve ----

// A key pair made by OpenSSL, in both forms, and a random digest e to sign.
struct Sm2Key {
    BIGNUM *d = BN_new();
    uint8_t d_bytes[32];
    uint8_t pub[65];
    uint8_t e[32];
    EVP_PKEY *pkey = nullptr;

    Sm2Key()
    {
        EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_sm2);
        BIGNUM *range = BN_dup(EC_GROUP_get0_order(group));
        BN_sub_word(range, 2);
        BN_rand_range(d, range);
        BN_add_word(d, 1); // d in [1, n - 2]
        BN_bn2binpad(d, d_bytes, 32);
        EC_POINT *q = EC_POINT_new(group);
        EC_POINT_mul(group, q, d, nullptr, nullptr, nullptr);
        EC_POINT_point2oct(group, q, POINT_CONVERSION_UNCOMPRESSED, pub, sizeof pub, nullptr);
        RAND_bytes(e, sizeof e);

        OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
        OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
        OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
        EVP_PKEY_fromdata_init(ctx);
        EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params);
        EVP_PKEY_CTX_free(ctx);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(bld);
        EC_POINT_free(q);
        BN_free(range);
        EC_GROUP_free(group);
    }
    ~Sm2Key()
    {
        EVP_PKEY_free(pkey);
        BN_clear_free(d);
    }
    Sm2Key(const Sm2Key &) = delete;
    Sm2Key &operator=(const Sm2Key &) = delete;
};

void BM_Sm2Sign(benchmark::State &state)
{
    Sm2Key key;
    if (SM2_Init() != 0) {
        state.SkipWithError("SM2_Init failed");
        return;
    }
    uint8_t sig[64];
    for (auto _ : state) {
        if (SM2_Sign(key.e, key.d_bytes, sig) != 0)
            state.SkipWithError("SM2_Sign failed");
        benchmark::DoNotOptimize(sig);
    }
    SM2_Free();
}
BENCHMARK(BM_Sm2Sign)->Unit(benchmark::kMicrosecond);

// OpenSSL's SM2 signature of the same kind of 32-byte digest e.
void BM_OpensslSm2Sign(benchmark::State &state)
{
    Sm2Key key;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key.pkey, nullptr);
    if (ctx == nullptr || EVP_PKEY_sign_init(ctx) != 1) {
        state.SkipWithError("no OpenSSL SM2 signing context");
        EVP_PKEY_CTX_free(ctx);
        return;
    }
    uint8_t sig[128];
    for (auto _ : state) {
        size_t len = sizeof sig;
        if (EVP_PKEY_sign(ctx, sig, &len, key.e, sizeof key.e) != 1)
            state.SkipWithError("EVP_PKEY_sign failed");
        benchmark::DoNotOptimize(sig);
    }
    EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(BM_OpensslSm2Sign)->Unit(benchmark::kMicrosecond);

// k*G for a full 256-bit k, as the signing core does it (Jacobian result, no conversion).
void BM_EcPointMul256(benchmark::State &state)
{
    SM2_Init();
    BIGNUM *k = BN_new();
    BN_rand(k, 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
    ec_point *r = ec_point_new();
    for (auto _ : state)
        ec_point_mul(g_sm2Group, r, k, g_sm2Generator);
    ec_point_free(r);
    BN_free(k);
    SM2_Free();
}
BENCHMARK(BM_EcPointMul256)->Unit(benchmark::kMicrosecond);

void BM_OpensslEcPointMul256(benchmark::State &state)
{
    EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_sm2);
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *k = BN_new();
    BN_rand(k, 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
    EC_POINT *r = EC_POINT_new(group);
    for (auto _ : state)
        EC_POINT_mul(group, r, nullptr, EC_GROUP_get0_generator(group), k, ctx);
    EC_POINT_free(r);
    BN_free(k);
    BN_CTX_free(ctx);
    EC_GROUP_free(group);
}
BENCHMARK(BM_OpensslEcPointMul256)->Unit(benchmark::kMicrosecond);

// The pieces of one signature, to see where its time goes.
// The recommended curve set up, and a random 256-bit multiple of its generator in Jacobian
// coordinates, as a signature's point arithmetic meets it.
struct RandomSm2Point {
    ec_point *point;
    RandomSm2Point()
    {
        SM2_Init();
        point = ec_point_new();
        BIGNUM *k = BN_new();
        BN_rand(k, 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        ec_point_mul(g_sm2Group, point, k, g_sm2Generator);
        BN_free(k);
    }
    ~RandomSm2Point()
    {
        ec_point_free(point);
        SM2_Free();
    }
    RandomSm2Point(const RandomSm2Point &) = delete;
    RandomSm2Point &operator=(const RandomSm2Point &) = delete;
};

void BM_EcPointDouble(benchmark::State &state)
{
    RandomSm2Point r;
    for (auto _ : state)
        ec_point_double(g_sm2Group, r.point, r.point);
}
BENCHMARK(BM_EcPointDouble)->Unit(benchmark::kMicrosecond);

void BM_EcPointAdd(benchmark::State &state)
{
    RandomSm2Point r;
    for (auto _ : state)
        ec_point_add(g_sm2Group, r.point, r.point, g_sm2Generator);
}
BENCHMARK(BM_EcPointAdd)->Unit(benchmark::kMicrosecond);

void BM_EcToAffine(benchmark::State &state)
{
    RandomSm2Point r;
    ec_point *a = ec_point_new();
    for (auto _ : state)
        ec_point_to_affine(g_sm2Group, r.point, a);
    ec_point_free(a);
}
BENCHMARK(BM_EcToAffine)->Unit(benchmark::kMicrosecond);

void BM_RandomBits256(benchmark::State &state)
{
    uint8_t out[32];
    for (auto _ : state) {
        random_bits(256, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RandomBits256)->Unit(benchmark::kMicrosecond);

// ---- ratio report ----

struct Pair {
    const char *label;
    const char *ours;
    const char *reference;
    double goal_us;    // absolute goal for ours in microseconds, 0 for none
    double goal_ratio; // goal for ours / reference, 0 for none
};

const Pair kPairs[] = {
    {"SM3 1 KiB", "BM_Sm3Digest1k", "BM_OpensslSm3Digest1k", 0, 0},
    {"SM4-CBC 32 B, fresh", "BM_Sm4CbcDecrypt32", "BM_OpensslSm4CbcDecrypt32", 0, 0.75},
    {"SM4-CBC 32 B, best", "BM_Sm4CbcDecrypt32", "BM_OpensslSm4CbcDecrypt32_Reused", 0, 0},
    {"AES-256 one-shot, fresh", "BM_AesdOneShot256Cbc32", "BM_OpensslAes256CbcDecrypt32", 0, 8.0},
    {"AES-256 one-shot, best", "BM_AesdOneShot256Cbc32", "BM_OpensslAes256CbcDecrypt32_Reused", 0, 0},
    {"RSA-2048, 17-bit exp", "BM_RsaRawTransform2048/17", "BM_OpensslBnModExp2048/17", 0, 3.0},
    {"RSA-2048, 2046-bit exp", "BM_RsaRawTransform2048/2046", "BM_OpensslBnModExp2048/2046", 0, 0},
    {"SM2 signature", "BM_Sm2Sign", "BM_OpensslSm2Sign", 0, 5.0},
    {"EC k*G, 256-bit k", "BM_EcPointMul256", "BM_OpensslEcPointMul256", 0, 0},
};

// The parts of the AES one-shot sequence, each a share of the whole.
const char *const kAesParts[] = {
    "BM_AesdPart_AllocFree", "BM_AesdPart_Seed", "BM_AesdPart_IsaacInit", "BM_AesdPart_KeyImport256",
    "BM_AesdPart_Decrypt32",
};

std::string GoalText(const Pair &p, double ours, double ratio)
{
    char text[64];
    if (p.goal_us > 0)
        std::snprintf(text, sizeof text, "<= %.2f us: %s", p.goal_us, ours <= p.goal_us ? "met" : "MISSED");
    else if (p.goal_ratio > 0)
        std::snprintf(text, sizeof text, "<= %.2fx: %s", p.goal_ratio, ratio <= p.goal_ratio ? "met" : "MISSED");
    else
        std::snprintf(text, sizeof text, "-");
    return text;
}

void PrintRatios(const MedianReporter &reporter)
{
    std::printf("\nmedians of the repetitions\n%-24s %-28s %12s %12s %8s  %s\n", "ours vs OpenSSL", "ours",
                "ours (us)", "OpenSSL (us)", "ratio", "goal");
    for (const auto &p : kPairs) {
        double ours = 0, reference = 0;
        if (!reporter.microseconds(p.ours, &ours) || !reporter.microseconds(p.reference, &reference))
            continue;  // filtered out
        const double ratio = ours / reference;
        std::printf("%-24s %-28s %12.3f %12.3f %8.2f  %s\n", p.label, p.ours, ours, reference, ratio,
                    GoalText(p, ours, ratio).c_str());
    }
}

void PrintAesBreakdown(const MedianReporter &reporter)
{
    double whole = 0;
    if (!reporter.microseconds("BM_AesdOneShot256Cbc32", &whole))
        return;
    std::printf("\nAES one-shot sequence by part (medians)   %8.3f us\n", whole);
    for (const char *part : kAesParts) {
        double us = 0;
        if (reporter.microseconds(part, &us))
            std::printf("  %-36s %8.3f us  %5.1f %%\n", part, us, 100.0 * us / whole);
    }
    std::printf("  (AllocFree includes Seed and IsaacInit)\n");
}

}  // namespace

int main(int argc, char **argv)
{
    return RunWithMedians(argc, argv, [](const MedianReporter &reporter) {
        PrintRatios(reporter);
        PrintAesBreakdown(reporter);
    });
}
