// The whole public interface against the emulator's encrypting pad, an honest firmware that
// checks the certificate, hands out fresh keys and enciphers its reports, made to fail by the
// input at any control command, data-channel step or certificate chunk, unplugged and plugged
// in again between any two calls, and sending reports of the input's points, counts and
// ciphers or the input's raw bytes. This reaches the key transfer and the deciphering of real
// reports, which a pad made of input bytes alone seldom gets to. Oracles: every call returns,
// results as each export may give them, no handle beyond the pen-report handle and the read
// event (none after closeDevice), and after a successful open each report's first point
// arrives as the pad sent it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "dov_uruza.h"
#include "encrypting_pad.h"
#include "encrypted_reports.h"
#include "fuzz_support.h"
#include "machine.h"
#include "model_table.h"
#include "pad_connection.h"
#include "discovery.h"

namespace {

bool IsOpen(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// Failures the pad produces on demand, from the input.
void DrawFailures(FuzzedDataProvider& input, emu::EncryptingPad& pad)
{
    static const int kCommands[] = {0x01, 0x08, 0x10, 0x83, 0x86, -1};
    const int count = input.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < count; ++i) {
        const int kind = input.ConsumeIntegralInRange(0, 3);
        dov_fuzz::Trace("failure of kind %d", kind);
        switch (kind) {
        case 0:
            pad.pad().failSetFeature(kCommands[input.ConsumeIntegralInRange(0, 5)], input.ConsumeIntegralInRange(1, 6));
            break;
        case 1:
            pad.pad().failGetFeature(kCommands[input.ConsumeIntegralInRange(0, 5)], input.ConsumeIntegralInRange(1, 6));
            break;
        case 2:
            pad.channel().failAt(static_cast<emu::DataStep>(input.ConsumeIntegralInRange(0, 4)),
                                 input.ConsumeIntegralInRange(1, 12));
            break;
        default: {
            const int chunk = input.ConsumeIntegralInRange(1, 9);
            pad.channel().setVerdict(input.ConsumeBool() ? emu::dataErrorAtChunk(chunk) : emu::certifyAfterChunk(chunk));
            break;
        }
        }
    }
}

struct Sent {
    bool known = false;  // a report of the pad's own making, deciphered with the current keys
    emu::PenSample first;
};

// Before a getPackets that reads: a report of the pad, raw bytes, or a read that fails.
Sent PrepareRead(FuzzedDataProvider& input, emu::EncryptingPad& pad)
{
    Sent sent;
    const machine::DeviceId pen = pad.pad().penDevice();
    if (pen < 0) return sent;  // unplugged: the read fails at once
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
        machine::setReadsFail(pen, true);
        break;
    case 1: {
        std::vector<uint8_t> raw = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 40));
        pad.sendReport(raw);
        break;
    }
    default: {
        std::vector<emu::PenSample> samples(input.ConsumeIntegralInRange<size_t>(1, 4));
        for (emu::PenSample& s : samples) {
            s.x = input.ConsumeIntegralInRange(0, 0xFFFFF);
            s.y = input.ConsumeIntegralInRange(0, 0xFFFFF);
            s.pressure = input.ConsumeIntegralInRange(0, 0xFFFF);
            s.status = input.ConsumeBool() ? 0x07 : input.ConsumeIntegral<uint8_t>();
        }
        const int count = input.ConsumeIntegralInRange(0, 15);
        const uint8_t cipher = input.ConsumeBool() ? emu::cipher::ByEncryptionType
                                                   : static_cast<uint8_t>(input.ConsumeIntegralInRange(1, 2));
        pad.sendPoints(samples, count, cipher);
        dov_fuzz::Trace("  pad sends %zu points, count %d, cipher %u", samples.size(), count, cipher);
        sent.known = true;
        sent.first = samples[0];
        break;
    }
    }
    return sent;
}

void OneInput(FuzzedDataProvider& input)
{
    emu::EncryptingPadConfig config;
    config.dataReportLength = input.ConsumeBool() ? 33 : input.ConsumeIntegralInRange<uint16_t>(0, 300);
    emu::EncryptingPad pad(config);
    dov_fuzz::Trace("data report length %u", config.dataReportLength);
    DrawFailures(input, pad);
    pad.attach();
    const bool eventBefore = g_readEvent.load() != nullptr;
    const int baseline = machine::openHandleCount();
    auto allowed = [&] {
        return baseline + (!eventBefore && g_readEvent.load() != nullptr ? 1 : 0) + (IsOpen(g_readHandle) ? 1 : 0);
    };
    bool keysCurrent = false;  // the last open succeeded and nothing since changed the keys
    // The library takes the byte counts of data-report reads as given, so a collection that
    // declares 0-byte reports (its chunk length wraps to 255) "transfers" a key message the pad
    // never sent, and the open succeeds with keys of no use. Only where the declared length and
    // the chunk length agree do the points have to arrive as sent.
    const bool keysTransfer = config.dataReportLength >= 2 && config.dataReportLength <= 256;
    // A second openDevice keeps the pen-report handle it has and repeats only the model's open
    // steps: after an unplug the handle stays on the interface that went away (every read fails)
    // until closeDevice, even when the pad is back and the steps succeed.
    bool handleOnGonePad = false;

    for (int step = 0; step < 12 && input.remaining_bytes() > 0; ++step) {
        const int call = input.ConsumeIntegralInRange(0, 7);
        static const char* const kCalls[] = {"openDevice", "getPackets", "getDeviceInfo", "getEncryptType",
                                             "setEncryptType", "closeDevice", "unplug", "attach"};
        dov_fuzz::Trace("step %d: %s", step, kCalls[call]);
        switch (call) {
        case 0: {
            const int result = openDevice();
            FUZZ_CHECK(result == 0 || result == 1, "openDevice: %d", result);
            keysCurrent = result == 0 && IsModelEncrypted();
            dov_fuzz::Trace("  -> %d (encrypted model %d)", result, IsModelEncrypted());
            break;
        }
        case 1: {
            // A report sent when no read took it (no open connection) still waits in the
            // buffer of the handle it reached, ahead of the next one.
            const machine::DeviceId pen = pad.pad().penDevice();
            const bool nothingWaiting = pen < 0 || machine::queuedInputCount(pen) == 0;
            const bool reads = g_batchIndex == 0;
            const Sent sent = reads ? PrepareRead(input, pad) : Sent{};
            PenPacket packet = {0x5A5A5A5A, -1, -1, -1};
            const int result = getPackets(&packet);
            if (pad.pad().penDevice() >= 0) machine::setReadsFail(pad.pad().penDevice(), false);
            dov_fuzz::Trace("  -> %d (%d, %d, %d); sent %s (%d, %d, %d)", result, packet.x, packet.y, packet.pressure,
                            sent.known ? "a pad report" : "something else", sent.first.x, sent.first.y,
                            sent.first.pressure);
            FUZZ_CHECK(result >= -1 && result <= 260, "getPackets: %d", result);
            // The library reads the pad's report only on its encrypted road with the pad's keys.
            if (reads && nothingWaiting && sent.known && keysCurrent && keysTransfer && !handleOnGonePad &&
                IsModelEncrypted()) {
                const int pressure = (sent.first.status & 7) == 7 ? sent.first.pressure : 0;
                FUZZ_CHECK(result == 10 && packet.buttons == 0x5A5A5A5A && packet.x == sent.first.x &&
                               packet.y == sent.first.y && packet.pressure == pressure,
                           "step %d: %d, (%d, %d, %d) for the pad's (%d, %d, %d)", step, result, packet.x, packet.y,
                           packet.pressure, sent.first.x, sent.first.y, pressure);
            }
            break;
        }
        case 2: {
            unsigned char buffer[16];
            const int type = input.ConsumeIntegralInRange(1, 10);
            const int result = getDeviceInfo(type, buffer);
            dov_fuzz::Trace("  type %d -> %d", type, result);
            FUZZ_CHECK(result >= -1 && result <= 16, "getDeviceInfo(%d): %d", type, result);
            break;
        }
        case 3: {
            unsigned char type = 0;
            FUZZ_CHECK(getEncryptType(&type) <= 1, "getEncryptType");
            break;
        }
        case 4:
        {
            const int type = input.ConsumeIntegralInRange(0, 3);
            const int result = setEncryptType(type);
            dov_fuzz::Trace("  type %d -> %d", type, result);
            FUZZ_CHECK(result <= 1, "setEncryptType");
        }
            break;
        case 5:
            FUZZ_CHECK(closeDevice() == 0 && !IsOpen(g_readHandle), "closeDevice");
            keysCurrent = false;
            break;
        case 6:
            pad.unplug();
            keysCurrent = false;
            handleOnGonePad = IsOpen(g_readHandle);
            break;
        default:
            pad.attach();
            break;
        }
        if (!IsOpen(g_readHandle)) handleOnGonePad = false;
        FUZZ_CHECK(machine::openHandleCount() == allowed(), "step %d (call %d): %d handles open, %d allowed", step, call,
                   machine::openHandleCount(), allowed());
    }
    FUZZ_CHECK(closeDevice() == 0 && machine::openHandleCount() == allowed() && !IsOpen(g_readHandle),
               "after closeDevice %d handles open, %d allowed", machine::openHandleCount(), allowed());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return dov_fuzz::RunIsolated(data, size, OneInput);
}
