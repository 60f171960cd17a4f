// Opening a pad, measured part by part on the simulated machine:
//  - a plain pad behind 10, 100 and 1,000 unrelated HID interfaces: the time of one openDevice,
//    the platform calls it makes (counted by the simulated machine), and the library's own share
//    of the time: the open less the time spent inside those calls, which a second pass measures
//    with the machine's timing on;
//  - an encrypting pad's open, whole and by its parts: discovery with the pad's first status
//    query and the encryption type; the certificate (unwrapping the built-in credentials, the SM2
//    signature, enciphering the certificate, sending it); the key transfer (receiving the key
//    message, deciphering it). The emulated firmware's certificate check and key generation run
//    inside the exchanges on the opening thread; their time is taken out of every figure.
// main prints both summaries from the medians of the repetitions (--benchmark_repetitions=N).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "authentication.h"
#include "bench_machine.h"
#include "credentials.h"
#include "data_channel.h"
#include "discovery.h"
#include "dov_uruza.h"
#include "encrypting_pad.h"
#include "machine.h"
#include "median_reporter.h"
#include "other_devices.h"
#include "pad.h"
#include "rsa_raw.h"
#include "sm2.h"

namespace {

using BenchClock = std::chrono::steady_clock;

double secondsSince(BenchClock::time_point start)
{
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// ---- a plain pad behind many other HID interfaces ----

double clockReadingSeconds()
{
    constexpr int kReadings = 100000;
    const auto start = BenchClock::now();
    for (int i = 0; i < kReadings; ++i)
        benchmark::DoNotOptimize(BenchClock::now());
    return secondsSince(start) / kReadings;
}

// One openDevice, timed; the connection is closed again outside the time.
double timedPlainOpen(emu::Pad &pad, bool *opened)
{
    const auto start = BenchClock::now();
    *opened = openDevice() == 0;
    const double seconds = secondsSince(start);
    closeDevice();
    pad.clearRecord();
    return seconds;
}

void BM_OpenPlainPad_Behind(benchmark::State &state)
{
    freshMachine();
    emu::attachOtherDevices(static_cast<int>(state.range(0)));
    emu::Pad pad(emu::PadConfig::forRow(7));
    pad.attach();

    std::map<std::string, long> calls;
    bool opened = true;
    double total = 0;
    for (auto _ : state) {
        machine::resetPlatformCalls();
        const double seconds = timedPlainOpen(pad, &opened);
        state.SetIterationTime(seconds);
        total += seconds;
        if (!opened) {
            state.SkipWithError("openDevice of the plain pad failed");
            return;
        }
        calls = machine::platformCalls();
    }
    long perOpen = 0;
    for (const auto &call : calls)
        perOpen += call.second;

    // The same opens again with the machine timing its calls. Each timed call also holds about
    // one clock reading of the timing itself, which is taken out again.
    const int timedOpens = 20;
    machine::resetPlatformCalls();
    machine::setPlatformCallTiming(true);
    for (int i = 0; i < timedOpens; ++i)
        timedPlainOpen(pad, &opened);
    const double inMachine = machine::platformCallSeconds() / timedOpens - perOpen * clockReadingSeconds();
    machine::setPlatformCallTiming(false);

    const double open = total / static_cast<double>(state.iterations());
    state.counters["calls"] = static_cast<double>(perOpen);
    state.counters["sets"] = static_cast<double>(calls["SetupDiGetClassDevsA"]);
    state.counters["creates"] = static_cast<double>(calls["CreateFileA"]);
    state.counters["machine_us"] = inMachine * 1e6;
    state.counters["library_us"] = (open - inMachine) * 1e6;
    state.counters["library_share"] = (open - inMachine) / open;
}
BENCHMARK(BM_OpenPlainPad_Behind)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- an encrypting pad's open by its parts ----

// An opened encrypting pad whose firmware's time is measured, so that benchmarks can take it
// out: the certificate check and the key message run inside the library's exchanges.
class TimedFirmwarePad {
public:
    TimedFirmwarePad()
    {
        freshMachine();
        pad_.attach();
        emu::PadFirmware &firmware = pad_.firmware();
        pad_.channel().setVerdict(emu::certifyWhen([this, &firmware](const std::vector<uint8_t> &certificate) {
            const auto start = BenchClock::now();
            const bool accepted = firmware.acceptsCertificate(certificate);
            firmwareNanoseconds_ += std::chrono::duration_cast<std::chrono::nanoseconds>(BenchClock::now() - start).count();
            return accepted;
        }));
        pad_.channel().setKeyMessageSource([this, &firmware] {
            const auto start = BenchClock::now();
            std::vector<uint8_t> message = firmware.nextKeyMessage();
            firmwareNanoseconds_ += std::chrono::duration_cast<std::chrono::nanoseconds>(BenchClock::now() - start).count();
            return message;
        });
        opened_ = openDevice() == 0;
    }
    ~TimedFirmwarePad()
    {
        closeDevice();
        // The channel's hooks refer to this object: hand them back to the firmware before it goes.
        pad_.firmware().plugInto(pad_.channel());
    }
    TimedFirmwarePad(const TimedFirmwarePad &) = delete;
    TimedFirmwarePad &operator=(const TimedFirmwarePad &) = delete;

    bool opened() const { return opened_; }

    // Runs one part and gives the library's seconds: the part's time less the firmware's.
    // prepare runs first, outside the time.
    template <typename Prepare, typename Part>
    double librarySeconds(Prepare prepare, Part part)
    {
        prepare();
        pad_.channel().clearRecord();
        firmwareNanoseconds_ = 0;
        const auto start = BenchClock::now();
        ok_ = part();
        return secondsSince(start) - static_cast<double>(firmwareNanoseconds_.load()) / 1e9;
    }
    bool lastPartSucceeded() const { return ok_; }

private:
    emu::EncryptingPad pad_;
    std::atomic<long long> firmwareNanoseconds_{0};
    bool opened_ = false;
    bool ok_ = true;
};

// Times one part of the open for every iteration, the firmware's time taken out.
template <typename Part, typename Prepare>
void openPart(benchmark::State &state, Part part, Prepare prepare)
{
    TimedFirmwarePad pad;
    if (!pad.opened()) {
        state.SkipWithError("openDevice of the encrypting pad failed");
        return;
    }
    for (auto _ : state) {
        state.SetIterationTime(pad.librarySeconds(prepare, part));
        if (!pad.lastPartSucceeded()) {
            state.SkipWithError("the part failed");
            return;
        }
    }
}

template <typename Part>
void openPart(benchmark::State &state, Part part)
{
    openPart(state, part, [] {});
}

int bits(const unsigned char *littleEndian) { return BitLengthLE(littleEndian, RSA_BLOCK_LENGTH); }

// Textbook RSA of one 256-byte block under the host key unwrapped at the open.
bool hostKeyTransform(const unsigned char *in, unsigned char *out)
{
    const unsigned char *exponent = g_hostCredentials + HOST_EXPONENT_OFFSET;
    const unsigned char *modulus = g_hostCredentials + HOST_MODULUS_OFFSET;
    return RsaRawTransform(in, exponent, modulus, out, static_cast<uint32_t>(bits(exponent)),
                           static_cast<uint32_t>(bits(modulus))) == 0;
}

void BM_OpenEncrypting_Whole(benchmark::State &state)
{
    openPart(state, [] { return openDevice() == 0; }, [] { closeDevice(); });
}
BENCHMARK(BM_OpenEncrypting_Whole)->UseManualTime()->Unit(benchmark::kMillisecond);

// GetDeviceStatus with the pad's first status query (four control exchanges), as every open
// runs it, and the encryption type sent to the pad.
void BM_OpenEncrypting_DiscoveryAndType(benchmark::State &state)
{
    openPart(state, [] {
        g_statusRead = 0;
        return GetDeviceStatus(1) == 0 && SetEncryptionType(1) == 1;
    });
}
BENCHMARK(BM_OpenEncrypting_DiscoveryAndType)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenEncrypting_Certificate(benchmark::State &state)
{
    openPart(state, [] { return SDK_Certificate(g_credentialBlob) == 1; });
}
BENCHMARK(BM_OpenEncrypting_Certificate)->UseManualTime()->Unit(benchmark::kMillisecond);

// The four blocks of the credential blob under the built-in unwrap key.
void BM_OpenEncrypting_CertUnwrap(benchmark::State &state)
{
    openPart(state, [] {
        unsigned char block[RSA_BLOCK_LENGTH];
        bool ok = true;
        for (int i = 0; i < 4; ++i)
            ok = ok && RsaRawTransform(g_credentialBlob + RSA_BLOCK_LENGTH * i, g_unwrapExponent, g_unwrapModulus, block,
                                       static_cast<uint32_t>(bits(g_unwrapExponent)),
                                       static_cast<uint32_t>(bits(g_unwrapModulus))) == 0;
        return ok;
    });
    state.counters["exponent_bits"] = bits(g_unwrapExponent);
}
BENCHMARK(BM_OpenEncrypting_CertUnwrap)->UseManualTime()->Unit(benchmark::kMillisecond);

// The curve set up, the digest e and the signature, the curve released.
void BM_OpenEncrypting_CertSignature(benchmark::State &state)
{
    openPart(state, [] {
        unsigned char e[32], signature[64];
        SM2_Init();
        const bool ok = SM2_GetE(g_hostCredentials + SM2_MESSAGE_OFFSET, SM2_MESSAGE_LENGTH,
                                 g_hostCredentials + SM2_USER_ID_OFFSET, SM2_USER_ID_LENGTH,
                                 g_hostCredentials + SM2_PUBLIC_KEY_OFFSET, e) == 0 &&
                        SM2_Sign(e, g_hostCredentials + SM2_PRIVATE_KEY_OFFSET, signature) == 0;
        SM2_Free();
        return ok;
    });
}
BENCHMARK(BM_OpenEncrypting_CertSignature)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenEncrypting_CertEncipher(benchmark::State &state)
{
    openPart(state, [] {
        unsigned char cipher[RSA_BLOCK_LENGTH];
        return hostKeyTransform(g_certificateRecord, cipher);
    });
    state.counters["exponent_bits"] = bits(g_hostCredentials + HOST_EXPONENT_OFFSET);
}
BENCHMARK(BM_OpenEncrypting_CertEncipher)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenEncrypting_CertSend(benchmark::State &state)
{
    openPart(state, [] { return SendCertData(g_certificateCipher, RSA_BLOCK_LENGTH) == 1; });
}
BENCHMARK(BM_OpenEncrypting_CertSend)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenEncrypting_KeyTransfer(benchmark::State &state)
{
    openPart(state, [] { return SDK_GetKey() == 1; });
}
BENCHMARK(BM_OpenEncrypting_KeyTransfer)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenEncrypting_KeyReceive(benchmark::State &state)
{
    openPart(state, [] {
        unsigned char message[RSA_BLOCK_LENGTH];
        return GetPointsKey(message) == 1;
    });
}
BENCHMARK(BM_OpenEncrypting_KeyReceive)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenEncrypting_KeyDecipher(benchmark::State &state)
{
    openPart(state, [] {
        unsigned char keys[RSA_BLOCK_LENGTH];
        return hostKeyTransform(g_keyMessage, keys);
    });
}
BENCHMARK(BM_OpenEncrypting_KeyDecipher)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- summaries ----

void printDiscoveryTable(const MedianReporter &reporter)
{
    bool header = false;
    for (int interfaces : {10, 100, 1000}) {
        const std::string name = "BM_OpenPlainPad_Behind/" + std::to_string(interfaces) + "/manual_time";
        double us = 0, calls = 0, sets = 0, creates = 0, machineUs = 0, libraryUs = 0, share = 0;
        if (!reporter.microseconds(name, &us) || !reporter.counter(name, "calls", &calls) ||
            !reporter.counter(name, "sets", &sets) || !reporter.counter(name, "creates", &creates) ||
            !reporter.counter(name, "machine_us", &machineUs) || !reporter.counter(name, "library_us", &libraryUs) ||
            !reporter.counter(name, "library_share", &share))
            continue;
        if (!header) {
            std::printf("\nplain pad opened behind N other HID interfaces (medians)\n%8s %11s %14s %8s %8s %12s %12s %8s\n",
                        "N", "open (us)", "platform calls", "sets", "opens", "machine (us)", "library (us)", "library");
            header = true;
        }
        std::printf("%8d %11.1f %14.0f %8.0f %8.0f %12.1f %12.1f %7.1f%%\n", interfaces, us, calls, sets, creates,
                    machineUs, libraryUs, 100 * share);
    }
}

struct OpenPart {
    const char *name;
    const char *label;
};

const OpenPart kOpenParts[] = {
    {"BM_OpenEncrypting_DiscoveryAndType", "discovery, status query, type"},
    {"BM_OpenEncrypting_Certificate", "certificate"},
    {"BM_OpenEncrypting_CertUnwrap", "  unwrap (4 RSA, unwrap key)"},
    {"BM_OpenEncrypting_CertSignature", "  SM2 signature"},
    {"BM_OpenEncrypting_CertEncipher", "  encipher (RSA, host key)"},
    {"BM_OpenEncrypting_CertSend", "  send over the data channel"},
    {"BM_OpenEncrypting_KeyTransfer", "key transfer"},
    {"BM_OpenEncrypting_KeyReceive", "  receive the key message"},
    {"BM_OpenEncrypting_KeyDecipher", "  decipher (RSA, host key)"},
};

void printOpenParts(const MedianReporter &reporter)
{
    double whole = 0;
    if (!reporter.microseconds("BM_OpenEncrypting_Whole/manual_time", &whole))
        return;
    std::printf("\nencrypting open by part (medians, the firmware's time taken out)\n");
    std::printf("  %-34s %9.3f ms  100.0 %%\n", "whole open", whole / 1000);
    for (const auto &part : kOpenParts) {
        double us = 0;
        if (reporter.microseconds(std::string(part.name) + "/manual_time", &us))
            std::printf("  %-34s %9.3f ms  %5.1f %%\n", part.label, us / 1000, 100 * us / whole);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    return RunWithMedians(argc, argv, [](const MedianReporter &reporter) {
        printDiscoveryTable(reporter);
        printOpenParts(reporter);
    });
}
