// closeDevice against the emulated plain pad on the simulated machine, timed alone (manual
// time), with a host's reader in two states:
//  - looping: a thread of its own calls getPackets again at once after every result, as a host
//    loop does (`while (getPackets(&p) >= 0) ...`), and is waiting in its read when the close
//    comes;
//  - idle: no reader at all.
// Each iteration opens the pad first (not timed). The close includes the pad's report-mode
// switch in both cases, so the difference is what releasing the reader costs. The log is off.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "bench_machine.h"
#include "dov_uruza.h"
#include "machine.h"
#include "pad.h"

namespace {

using Clock = std::chrono::steady_clock;

// A clean machine with the plain pad of row 7 attached.
std::unique_ptr<emu::Pad> freshMachineWithPad()
{
    freshMachine();
    auto pad = std::make_unique<emu::Pad>(emu::PadConfig::forRow(7));
    pad->attach();
    return pad;
}

// Opens the pad for one iteration; a failed open ends the benchmark with an error.
bool Open(benchmark::State& state)
{
    if (openDevice() == 0) return true;
    state.SkipWithError("openDevice failed");
    return false;
}

// closeDevice, timed alone.
void TimedClose(benchmark::State& state)
{
    const auto start = Clock::now();
    closeDevice();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
}

void BM_CloseWithLoopingReader(benchmark::State& state)
{
    auto pad = freshMachineWithPad();
    for (auto _ : state) {
        if (!Open(state)) break;
        std::thread reader([] {
            PenPacket packet = {};
            while (getPackets(&packet) >= 0) {
            }
        });
        if (!machine::waitForPendingRead(pad->penDevice(), 5000)) {
            state.SkipWithError("the reader never read");
            closeDevice();
            reader.join();
            break;
        }
        TimedClose(state);
        reader.join();  // the loop's next call after the released one answers -1
    }
}
BENCHMARK(BM_CloseWithLoopingReader)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_CloseWithIdleReader(benchmark::State& state)
{
    auto pad = freshMachineWithPad();
    for (auto _ : state) {
        if (!Open(state)) break;
        TimedClose(state);
    }
}
BENCHMARK(BM_CloseWithIdleReader)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
