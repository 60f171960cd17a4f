// Pen-path benchmarks against the emulated pad on the simulated machine:
//  - one plain 34-byte pen report delivered by the pad and returned by getPackets, with the
//    report waiting in the input buffer and with a read already pending (the pad answers it
//    from its own thread, as a real pad answers the host's read);
//  - GetDeviceStatus with 8 and with 64 attached HID interfaces, the pad's two collections
//    last, both without and with the first status query (its four control exchanges).
// The log is off, as in a host that does not ask for it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "discovery.h"
#include "dov_uruza.h"
#include "machine.h"
#include "other_devices.h"
#include "pad.h"

namespace {

std::unique_ptr<emu::Pad> openPlain34Pad() {
    emu::PadConfig config = emu::PadConfig::forRow(7, emu::PadKind::Plain34);
    auto pad = std::make_unique<emu::Pad>(config);
    pad->attach();
    return pad;
}

void BM_PlainReport34_Queued(benchmark::State& state) {
    freshMachine();
    auto pad = openPlain34Pad();
    if (openDevice() != 0) {
        state.SkipWithError("openDevice failed");
        return;
    }
    const std::vector<uint8_t> report = pad->penReport({0x12345, 0x6789A, 1000, 0x07});
    PenPacket packet = {};
    for (auto _ : state) {
        pad->sendReport(report);
        if (getPackets(&packet) != 34) {
            state.SkipWithError("getPackets did not return the report");
            break;
        }
        benchmark::DoNotOptimize(packet);
    }
    state.SetItemsProcessed(state.iterations());
    closeDevice();
}
BENCHMARK(BM_PlainReport34_Queued);

void BM_PlainReport34_PendingRead(benchmark::State& state) {
    freshMachine();
    auto pad = openPlain34Pad();
    if (openDevice() != 0) {
        state.SkipWithError("openDevice failed");
        return;
    }
    PenPacket packet = {};
    {
        emu::PenStreamer streamer(*pad, emu::syntheticStroke(64, 43400, 27200, 2048));
        for (auto _ : state) {
            if (getPackets(&packet) != 34) {
                state.SkipWithError("getPackets did not return a report");
                break;
            }
            benchmark::DoNotOptimize(packet);
        }
        streamer.stop();
    }
    state.SetItemsProcessed(state.iterations());
    closeDevice();
}
BENCHMARK(BM_PlainReport34_PendingRead)->UseRealTime();

// interfaces - 2 other HID devices (a keyboard-like vendor), then the pad's two collections.
std::unique_ptr<emu::Pad> machineWithInterfaces(int interfaces) {
    freshMachine();
    emu::attachOtherDevices(interfaces - 2);
    auto pad = std::make_unique<emu::Pad>(emu::PadConfig::forRow(7));
    pad->attach();
    return pad;
}

void BM_GetDeviceStatus_Walk(benchmark::State& state) {
    auto pad = machineWithInterfaces(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        g_statusRead = 1;  // maxima known: the walk alone
        if (GetDeviceStatus(0) != 0) {
            state.SkipWithError("pad not found");
            break;
        }
    }
    state.counters["interfaces"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_GetDeviceStatus_Walk)->Arg(8)->Arg(64);

void BM_GetDeviceStatus_FirstQuery(benchmark::State& state) {
    auto pad = machineWithInterfaces(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        g_statusRead = 0;  // as after an open or close: the pad is asked again
        if (GetDeviceStatus(0) != 0) {
            state.SkipWithError("pad not found");
            break;
        }
        pad->clearRecord();
    }
    state.counters["interfaces"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_GetDeviceStatus_FirstQuery)->Arg(8)->Arg(64);

}  // namespace

// ---------------------------------------------------------------------------------------------
// Encrypting pads: one encrypted report delivered by the pad and its point returned by
// getPackets, on the SM4 and on the AES path, each beside the same 32-byte decryption by
// OpenSSL's EVP in the same run (counters: lib_us and openssl_us per report, and their ratio);
// and openDevice of an encrypting pad, with the time the emulated pad's firmware spends in its
// own checks and key generation taken out (counter library_ms).
#include <openssl/evp.h>

#include <atomic>
#include <chrono>

#include "encrypted_reports.h"
#include "encrypting_pad.h"

namespace {

using BenchClock = std::chrono::steady_clock;

double microsecondsSince(BenchClock::time_point start, double count)
{
    return std::chrono::duration<double, std::micro>(BenchClock::now() - start).count() / count;
}

// One report's body deciphered by OpenSSL as the library does it: a fresh context, the key set
// up, CBC from the IV of the keys, no padding.
double opensslMicrosecondsPerReport(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv,
                                    const std::vector<uint8_t>& report)
{
    constexpr int kRounds = 20000;
    uint8_t out[48];
    int length = 0;
    const auto start = BenchClock::now();
    for (int i = 0; i < kRounds; ++i) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex(ctx, cipher, nullptr, key, iv);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_DecryptUpdate(ctx, out, &length, report.data() + 2, 32);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out);
    }
    return microsecondsSince(start, kRounds);
}

std::unique_ptr<emu::EncryptingPad> openEncryptingPad(int encryptionType)
{
    freshMachine();
    auto pad = std::make_unique<emu::EncryptingPad>();
    pad->attach();
    if (setEncryptType(encryptionType) != 1 || openDevice() != 0) return nullptr;
    return pad;
}

// The library's microseconds per report beside OpenSSL's for the same body under the pad's keys.
void setCountersBesideOpenssl(benchmark::State& state, emu::EncryptingPad& pad, int encryptionType,
                              const std::vector<uint8_t>& report, double library)
{
    const emu::PenDataKeys keys = pad.firmware().keys();
    const double openssl = encryptionType == 2
        ? opensslMicrosecondsPerReport(EVP_aes_256_cbc(), keys.aesKey.data(), keys.aesIv.data(), report)
        : opensslMicrosecondsPerReport(EVP_sm4_cbc(), keys.sm4Key.data(), keys.sm4Iv.data(), report);
    state.counters["lib_us"] = library;
    state.counters["openssl_us"] = openssl;
    state.counters["ratio"] = library / openssl;
}

void encryptedReport(benchmark::State& state, int encryptionType)
{
    auto pad = openEncryptingPad(encryptionType);
    if (!pad) {
        state.SkipWithError("openDevice of the encrypting pad failed");
        return;
    }
    const std::vector<uint8_t> report = pad->reportFor({{0x12345, 0x6789A, 1000, 0x07}}, 1);
    PenPacket packet = {};
    const auto start = BenchClock::now();
    for (auto _ : state) {
        pad->sendReport(report);
        if (getPackets(&packet) != 10) {
            state.SkipWithError("getPackets did not return a point");
            break;
        }
        benchmark::DoNotOptimize(packet);
    }
    const double library = microsecondsSince(start, static_cast<double>(state.iterations()));
    setCountersBesideOpenssl(state, *pad, encryptionType, report, library);
    state.SetItemsProcessed(state.iterations());
    closeDevice();
}

void BM_EncryptedReport_Sm4(benchmark::State& state) { encryptedReport(state, 1); }
BENCHMARK(BM_EncryptedReport_Sm4);

void BM_EncryptedReport_Aes(benchmark::State& state) { encryptedReport(state, 2); }
BENCHMARK(BM_EncryptedReport_Aes);

// The decryption alone, as getPackets calls it for a new report.
void decryptOnly(benchmark::State& state, int encryptionType)
{
    auto pad = openEncryptingPad(encryptionType);
    if (!pad) {
        state.SkipWithError("openDevice of the encrypting pad failed");
        return;
    }
    const std::vector<uint8_t> report = pad->reportFor({{0x12345, 0x6789A, 1000, 0x07}}, 1);
    unsigned char out[32];
    int status = 0;
    const auto start = BenchClock::now();
    for (auto _ : state) {
        DecryptPenReport(report.data(), out, 34, &status);
        benchmark::DoNotOptimize(out);
    }
    const double library = microsecondsSince(start, static_cast<double>(state.iterations()));
    setCountersBesideOpenssl(state, *pad, encryptionType, report, library);
    closeDevice();
}

void BM_DecryptPenReport_Sm4(benchmark::State& state) { decryptOnly(state, 1); }
BENCHMARK(BM_DecryptPenReport_Sm4);

void BM_DecryptPenReport_Aes(benchmark::State& state) { decryptOnly(state, 2); }
BENCHMARK(BM_DecryptPenReport_Aes);

// A whole open (discovery, encryption type, certificate, key transfer) after a close. The
// firmware's certificate check and key message run on the opening thread inside the exchange;
// their time is measured and taken out for library_ms.
void BM_OpenDevice_Encrypting(benchmark::State& state)
{
    freshMachine();
    emu::EncryptingPad pad;
    pad.attach();
    std::atomic<long long> padNanoseconds{0};
    emu::PadFirmware& firmware = pad.firmware();
    pad.channel().setVerdict(emu::certifyWhen([&](const std::vector<uint8_t>& certificate) {
        const auto start = BenchClock::now();
        const bool accepted = firmware.acceptsCertificate(certificate);
        padNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(BenchClock::now() - start).count();
        return accepted;
    }));
    pad.channel().setKeyMessageSource([&] {
        const auto start = BenchClock::now();
        std::vector<uint8_t> message = firmware.nextKeyMessage();
        padNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(BenchClock::now() - start).count();
        return message;
    });
    double totalMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        closeDevice();
        pad.channel().clearRecord();
        state.ResumeTiming();
        const auto start = BenchClock::now();
        if (openDevice() != 0) {
            state.SkipWithError("openDevice of the encrypting pad failed");
            break;
        }
        totalMs += std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["total_ms"] = totalMs / n;
    state.counters["pad_ms"] = static_cast<double>(padNanoseconds.load()) / 1e6 / n;
    state.counters["library_ms"] = (totalMs - static_cast<double>(padNanoseconds.load()) / 1e6) / n;
    closeDevice();
    // The channel's hooks refer to this frame: hand them back to the firmware before it goes.
    pad.firmware().plugInto(pad.channel());
}
BENCHMARK(BM_OpenDevice_Encrypting)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
