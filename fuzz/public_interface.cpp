// The whole public interface against a pad scripted by the input: openDevice, getPackets,
// getDeviceInfo, getEncryptType, setEncryptType, closeDevice and EnableLog in an order of the
// input's choosing, the pad unplugged (between calls and in the middle of any exchange) and
// plugged in again, and every collection, answer, report and failure from the input.
// Oracles: every call returns (the scripted pad has a report or a failure ready for every
// read), results are among those each export may give, every buffer is exactly as large as
// the export writes, and no handle is held beyond the pen-report handle and the read event,
// none at all after closeDevice.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dov_uruza.h"
#include "device_info.h"
#include "edid_builder.h"
#include "fuzz_support.h"
#include "machine.h"
#include "model_table.h"
#include "pad_connection.h"
#include "scripted_pad.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The pad: its collections as drawn, attached (again) on demand.
class ScriptedPad {
public:
    ScriptedPad(FuzzedDataProvider& input, std::shared_ptr<dov_fuzz::Script> script)
        : script_(std::move(script))
    {
        const int row = input.ConsumeIntegralInRange(0, MODEL_TABLE_USED_ROWS - 1);
        const auto vid = static_cast<uint16_t>(g_modelTable[row].vid);
        const auto pid = static_cast<uint16_t>(g_modelTable[row].pid);
        if (input.ConsumeBool()) {
            // The usual shape: pen-report and control collections, and the data channel.
            add(Collection(vid, pid, 0x000D, 1, g_modelTable[row].encrypted ? 34 : 10, 5));
            add(Collection(vid, pid, 0xFF00, 1, 0, 5));
            for (uint16_t usage = 0; usage < 4; ++usage) add(Collection(vid, pid, 0, usage, usage == 2 ? 33 : 2, 0));
        }
        const int extra = input.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < extra; ++i) {
            machine::HidCollection c = dov_fuzz::DrawCollection(input);
            if (input.ConsumeBool()) {
                c.vendorId = vid;
                c.productId = pid;
            }
            add(c);
        }
    }

    void attach()
    {
        if (!devices_.empty()) return;
        for (const machine::HidCollection& c : collections_) devices_.push_back(dov_fuzz::AttachScripted(c, script_));
    }
    void unplug()
    {
        for (machine::DeviceId id : devices_) machine::unplug(id);
        devices_.clear();
    }
    // Every read that getPackets may start finds a report waiting, or fails at once.
    void prepareRead(FuzzedDataProvider& input)
    {
        const bool answers = input.ConsumeIntegralInRange(0, 7) != 0;
        Bytes report = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64));
        for (machine::DeviceId id : devices_) {
            if (answers)
                machine::deliverInput(id, report);
            else
                machine::setReadsFail(id, true);
        }
    }
    void readsDone()
    {
        for (machine::DeviceId id : devices_) machine::setReadsFail(id, false);
    }

private:
    static machine::HidCollection Collection(uint16_t vid, uint16_t pid, uint16_t page, uint16_t usage,
                                             uint16_t input, uint16_t feature)
    {
        machine::HidCollection c;
        c.vendorId = vid;
        c.productId = pid;
        c.usagePage = page;
        c.usage = usage;
        c.inputReportLength = input;
        c.outputReportLength = input;
        c.featureReportLength = feature;
        return c;
    }
    void add(const machine::HidCollection& c) { collections_.push_back(c); }

    std::shared_ptr<dov_fuzz::Script> script_;
    std::vector<machine::HidCollection> collections_;
    std::vector<machine::DeviceId> devices_;
};

bool IsOpen(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// The bytes getDeviceInfo writes for a type at most (names: the longest of the table's texts).
size_t InfoBytes(int type)
{
    switch (type) {
    case INFO_PRESENCE: case INFO_MAX_PRESSURE: return 4;
    case INFO_X_RANGE: case INFO_Y_RANGE: case INFO_VID_PID: return 8;
    case INFO_VENDOR_NAME: case INFO_MODEL_NAME: return 64;
    case INFO_DEVICE_UID: case INFO_MONITOR_SERIAL: return 16;
    default: return 0;
    }
}

void CheckDeviceInfo(FuzzedDataProvider& input)
{
    const int type = input.ConsumeIntegralInRange(-2, 12);
    const size_t bytes = InfoBytes(type);
    Bytes out(bytes ? bytes : 1, 0xEE);
    const int result = getDeviceInfo(type, out.data());
    if (type == INFO_NONE || type == INFO_RESERVED) {
        FUZZ_CHECK(result == 0, "type %d: %d", type, result);
        return;
    }
    if (result == -1) return;
    switch (type) {
    case INFO_PRESENCE: FUZZ_CHECK(result == 1, "presence: %d", result); break;
    case INFO_X_RANGE: case INFO_Y_RANGE: FUZZ_CHECK(result == 16, "range: %d", result); break;
    case INFO_MAX_PRESSURE: FUZZ_CHECK(result == 4, "pressure: %d", result); break;
    case INFO_VENDOR_NAME: case INFO_MODEL_NAME:
        FUZZ_CHECK(result >= 1 && static_cast<size_t>(result) <= bytes && out[result - 1] == 0, "name: %d", result);
        break;
    case INFO_VID_PID: FUZZ_CHECK(result == 8, "identifiers: %d", result); break;
    case INFO_DEVICE_UID: FUZZ_CHECK(result == 16, "pad identifier: %d", result); break;
    case INFO_MONITOR_SERIAL: FUZZ_CHECK(result >= 0 && result < 16 && out[result] == 0, "serial: %d", result); break;
    default: FUZZ_CHECK(false, "type %d answered %d", type, result);
    }
}

void OneInput(FuzzedDataProvider& input)
{
    auto script = std::make_shared<dov_fuzz::Script>(input);
    ScriptedPad pad(input, script);
    pad.attach();
    if (input.ConsumeBool()) {
        // The pad's own display, whose serial getDeviceInfo reports.
        const std::string serial = input.ConsumeRandomLengthString(16);
        machine::attachMonitor({emu::EdidBuilder::value(emu::EdidBuilder().name(1, "SQ0105").serial(2, serial).bytes())});
    }
    script->setUnplug([&pad] { pad.unplug(); });
    const bool eventBefore = g_readEvent.load() != nullptr;
    const int baseline = machine::openHandleCount();
    // The read event lives as long as the module; the pen-report handle from open to close.
    auto allowed = [&] {
        return baseline + (!eventBefore && g_readEvent.load() != nullptr ? 1 : 0) + (IsOpen(g_readHandle) ? 1 : 0);
    };

    for (int step = 0; step < 16 && input.remaining_bytes() > 0; ++step) {
        const int call = input.ConsumeIntegralInRange(0, 8);
        static const char* const kCalls[] = {"openDevice", "getPackets", "getDeviceInfo", "getEncryptType",
                                             "setEncryptType", "closeDevice", "unplug", "attach", "EnableLog"};
        dov_fuzz::Trace("step %d: %s", step, kCalls[call]);
        switch (call) {
        case 0: {
            const int result = openDevice();
            dov_fuzz::Trace("  -> %d", result);
            FUZZ_CHECK(result == 0 || result == 1, "openDevice: %d", result);
            break;
        }
        case 1: {
            pad.prepareRead(input);
            PenPacket packet = {0, 0, 0, 0};
            const int result = getPackets(&packet);
            pad.readsDone();
            dov_fuzz::Trace("  -> %d (%d, %d, %d)", result, packet.x, packet.y, packet.pressure);
            FUZZ_CHECK(result >= -1 && result <= 260, "getPackets: %d", result);
            break;
        }
        case 2: CheckDeviceInfo(input); break;
        case 3: {
            unsigned char type = 0;
            const int result = getEncryptType(&type);
            FUZZ_CHECK(result == 0 || result == 1, "getEncryptType: %d", result);
            break;
        }
        case 4: {
            const int result = setEncryptType(input.ConsumeIntegral<int>());
            FUZZ_CHECK(result == 0 || result == 1, "setEncryptType: %d", result);
            break;
        }
        case 5: {
            FUZZ_CHECK(closeDevice() == 0, "closeDevice failed");
            FUZZ_CHECK(!IsOpen(g_readHandle), "closeDevice left the pen-report handle open");
            break;
        }
        case 6: pad.unplug(); break;
        case 7: pad.attach(); break;
        default: EnableLog(input.ConsumeBool() ? 1 : 0); break;
        }
        FUZZ_CHECK(machine::openHandleCount() == allowed(), "step %d (call %d): %d handles open, %d allowed", step, call,
                   machine::openHandleCount(), allowed());
    }
    FUZZ_CHECK(closeDevice() == 0, "closeDevice failed");
    FUZZ_CHECK(machine::openHandleCount() == allowed() && !IsOpen(g_readHandle),
               "after closeDevice %d handles open, %d allowed", machine::openHandleCount(), allowed());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return dov_fuzz::RunIsolated(data, size, OneInput);
}
