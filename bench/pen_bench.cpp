// Pen-path benchmarks against the emulated pad on the simulated machine:
//  - one plain 34-byte pen report delivered by the pad and returned by getPackets, with the
//    report waiting in the input buffer and with a read already pending (the pad answers it
//    from its own thread, as a real pad answers the host's read);
//  - GetDeviceStatus with 8 and with 64 attached HID interfaces, the pad's two collections
//    last, both without and with the first status query (its four control exchanges).
// The log is off, as in a host that does not ask for it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "discovery.h"
#include "dov_uruza.h"
#include "machine.h"
#include "pad.h"

namespace {

// A clean machine with drive C in a temporary folder, and the library's connection closed.
void freshMachine() {
    closeDevice();
    machine::reset();
    static const std::string drive = [] {
        std::filesystem::path p = std::filesystem::temp_directory_path() / "dov_pen_bench";
        std::filesystem::create_directories(p);
        return p.string();
    }();
    machine::setDriveC(drive);
    EnableLog(0);
}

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
    for (int i = 0; i < interfaces - 2; ++i) {
        machine::HidCollection other;
        other.vendorId = 0x1D6B;
        other.productId = static_cast<uint16_t>(0x0200 + i);
        other.usagePage = 0x0001;
        other.usage = 6;
        other.inputReportLength = 9;
        machine::attachHid(other, std::make_shared<machine::HidHandler>());
    }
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

BENCHMARK_MAIN();
