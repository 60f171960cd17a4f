// Speed of the crypto modules beside OpenSSL doing the same work in the same run.
//
// Pairing: a benchmark named BM_<Thing>_Ours is compared with BM_<Thing>_OpenSSL; after
// the normal console output, main prints "<Thing>: ours / OpenSSL = <ratio>x" for every
// pair that ran. Benchmarks without a partner are reported as usual.
#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ec_operations.h"
#include "seal_random.h"
#include "sm2.h"

namespace {

// ---- ratio report ----

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                seconds_[run.benchmark_name()] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const
    {
        const std::string ours = "_Ours", theirs = "_OpenSSL";
        bool header = false;
        for (const auto &kv : seconds_) {
            const std::string &name = kv.first;
            size_t at = name.rfind(ours);
            if (at == std::string::npos || at + ours.size() != name.size())
                continue;
            auto partner = seconds_.find(name.substr(0, at) + theirs);
            if (partner == seconds_.end() || partner->second <= 0)
                continue;
            if (!header) {
                std::printf("\nRatios to OpenSSL (real time, lower is better):\n");
                header = true;
            }
            std::printf("  %-40s ours %10.2f us, OpenSSL %10.2f us, ratio %6.2fx\n",
                        name.substr(3, at - 3).c_str(), kv.second * 1e6, partner->second * 1e6,
                        kv.second / partner->second);
        }
    }

private:
    std::map<std::string, double> seconds_;
};

// ---- SM2 and EC point arithmetic ----

struct Sm2Key {
    BIGNUM *d = BN_new();
    unsigned char d_bytes[32];
    unsigned char pub[65];
    unsigned char e[32];
    EVP_PKEY *pkey = nullptr;

    Sm2Key()
    {
        EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_sm2);
        BIGNUM *range = BN_dup(EC_GROUP_get0_order(group));
        BN_sub_word(range, 2);
        BN_rand_range(d, range);
        BN_add_word(d, 1);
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
        BN_free(d);
    }
};

void BM_SM2_Sign_Ours(benchmark::State &state)
{
    Sm2Key key;
    SM2_Init();
    unsigned char sig[64];
    for (auto _ : state) {
        if (SM2_Sign(key.e, key.d_bytes, sig) != 0)
            state.SkipWithError("SM2_Sign failed");
        benchmark::DoNotOptimize(sig);
    }
    SM2_Free();
}
BENCHMARK(BM_SM2_Sign_Ours)->Unit(benchmark::kMicrosecond);

// OpenSSL's SM2 signature of the same kind of 32-byte digest e.
void BM_SM2_Sign_OpenSSL(benchmark::State &state)
{
    Sm2Key key;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key.pkey, nullptr);
    if (ctx == nullptr || EVP_PKEY_sign_init(ctx) != 1) {
        state.SkipWithError("no OpenSSL SM2 signing context");
        EVP_PKEY_CTX_free(ctx);
        return;
    }
    unsigned char sig[128];
    for (auto _ : state) {
        size_t len = sizeof sig;
        if (EVP_PKEY_sign(ctx, sig, &len, key.e, sizeof key.e) != 1)
            state.SkipWithError("EVP_PKEY_sign failed");
        benchmark::DoNotOptimize(sig);
    }
    EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(BM_SM2_Sign_OpenSSL)->Unit(benchmark::kMicrosecond);

// k*G for a full 256-bit k, as the signing core does it (Jacobian result, no conversion).
void BM_EC_PointMul256_Ours(benchmark::State &state)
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
BENCHMARK(BM_EC_PointMul256_Ours)->Unit(benchmark::kMicrosecond);

void BM_EC_PointMul256_OpenSSL(benchmark::State &state)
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
BENCHMARK(BM_EC_PointMul256_OpenSSL)->Unit(benchmark::kMicrosecond);

// The pieces of one signature, to see where its time goes.
void BM_EC_PointDouble_Ours(benchmark::State &state)
{
    SM2_Init();
    ec_point *r = ec_point_new();
    BIGNUM *k = BN_new();
    BN_rand(k, 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
    ec_point_mul(g_sm2Group, r, k, g_sm2Generator);
    for (auto _ : state)
        ec_point_double(g_sm2Group, r, r);
    BN_free(k);
    ec_point_free(r);
    SM2_Free();
}
BENCHMARK(BM_EC_PointDouble_Ours)->Unit(benchmark::kMicrosecond);

void BM_EC_PointAdd_Ours(benchmark::State &state)
{
    SM2_Init();
    ec_point *r = ec_point_new();
    BIGNUM *k = BN_new();
    BN_rand(k, 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
    ec_point_mul(g_sm2Group, r, k, g_sm2Generator);
    for (auto _ : state)
        ec_point_add(g_sm2Group, r, r, g_sm2Generator);
    BN_free(k);
    ec_point_free(r);
    SM2_Free();
}
BENCHMARK(BM_EC_PointAdd_Ours)->Unit(benchmark::kMicrosecond);

void BM_EC_ToAffine_Ours(benchmark::State &state)
{
    SM2_Init();
    ec_point *r = ec_point_new(), *a = ec_point_new();
    BIGNUM *k = BN_new();
    BN_rand(k, 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
    ec_point_mul(g_sm2Group, r, k, g_sm2Generator);
    for (auto _ : state)
        ec_point_to_affine(g_sm2Group, r, a);
    BN_free(k);
    ec_point_free(a);
    ec_point_free(r);
    SM2_Free();
}
BENCHMARK(BM_EC_ToAffine_Ours)->Unit(benchmark::kMicrosecond);

void BM_RandomBits256_Ours(benchmark::State &state)
{
    unsigned char out[32];
    for (auto _ : state) {
        random_bits(256, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RandomBits256_Ours)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
