// A host as hosts are written: one thread reads in a loop until getPackets answers -1, while
// the pad sends samples and, at the end, another thread closes the device. The loop must end,
// every sample sent before the close must have reached it, and no thread may race another on
// the read's OVERLAPPED or buffer (this suite runs under ThreadSanitizer too).
//
// Every wait here has a time limit. Should the loop fail to end, the test stops it and unplugs
// the pad, which releases a read still waiting, so the reader thread can always be joined.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dov_uruza.h"
#include "encrypting_pad.h"
#include "encryption_support.h"
#include "helpers/core_fixture.h"
#include "helpers/host_reader.h"
#include "machine.h"
#include "pad.h"
#include "pad_connection.h"

namespace {

using dov_test::HostReader;
using emu::PenSample;

const bool kResetRegistered = [] {
    dov_test::RegisterStateReset([] { enc_test::ResetEncryptionState(); });
    return true;
}();

constexpr int kPendingMs = 5000;

// Distinct samples inside the plain pad's ranges.
PenSample Sample(int i)
{
    PenSample s;
    s.x = 1000 + 397 * i;
    s.y = 2000 + 211 * i;
    s.pressure = 10 + 53 * i;
    s.status = 0x07;
    return s;
}

void ExpectSamples(const std::vector<PenPacket>& packets, int count)
{
    ASSERT_EQ(packets.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const PenSample s = Sample(i);
        EXPECT_EQ(packets[i].x, s.x) << "sample " << i;
        EXPECT_EQ(packets[i].y, s.y) << "sample " << i;
        EXPECT_EQ(packets[i].pressure, s.pressure) << "sample " << i;
    }
}

// Sends count samples, a group at a time (groups of one to four for the encrypting pad's
// reports): every third group after the reader's read is pending, so that it completes that
// read, the others at once, so that they may wait in the input buffer. Fewer reports than the
// input buffer holds, so none can be dropped however the threads run.
void SendSamples(machine::DeviceId pen, int count, int largestGroup,
                 const std::function<void(const std::vector<PenSample>&)>& send)
{
    int sent = 0;
    for (int group = 0; sent < count; ++group) {
        const int size = std::min(1 + group % largestGroup, count - sent);
        std::vector<PenSample> samples;
        for (int i = 0; i < size; ++i) samples.push_back(Sample(sent + i));
        if (group % 3 == 0) EXPECT_TRUE(machine::waitForPendingRead(pen, kPendingMs));
        send(samples);
        sent += size;
    }
}

class HostReadLoop : public dov_test::CoreTest {
protected:
    // Closes from this thread once every sample has arrived; the loop must then end with -1
    // and leave no read pending and no handle open on the pen collection. The call after the
    // released one returns -1 at once: a loop that read again on the still-open handle would
    // hold the close until its wait for the reader gave up, and get a second empty result when
    // the handle was closed under that read.
    void CloseAndExpectTheLoopToEnd(HostReader& reader, machine::DeviceId pen, int count,
                                    const std::function<void()>& unplug)
    {
        EXPECT_TRUE(reader.waitForSamples(count)) << reader.samples() << " of " << count;
        EXPECT_TRUE(machine::waitForPendingRead(pen, kPendingMs));
        EXPECT_EQ(closeDevice(), 0);
        const bool ended = reader.waitForEnd();
        EXPECT_TRUE(ended) << "the host's read loop did not end after closeDevice";
        reader.stopAndJoin(unplug);
        if (!ended) return;
        EXPECT_EQ(reader.lastResult(), -1);
        EXPECT_LE(reader.emptyResults(), 1);
        ExpectSamples(reader.packets(), count);
        EXPECT_EQ(machine::pendingReadCount(pen), 0);
        EXPECT_EQ(machine::openHandleCount(pen), 0);
        EXPECT_EQ(g_readerIdle.load(), 1);
    }
};

// The pads, and how soon the host calls again after a call that handed out nothing: at once,
// or after a pause longer than one of closeDevice's 10 ms rounds, so that closeDevice finds the
// reader idle and closes the handle while the host is about to call again.
enum class PadType { Plain, Sm4, Aes };
struct LoopCase {
    const char* name;
    PadType pad;
    int pauseMs;
};

class HostReadLoopCases : public HostReadLoop, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(HostReadLoopCases, LoopEndsAtCloseWithEverySample)
{
    const LoopCase c = GetParam();
    std::unique_ptr<emu::Pad> plain;
    std::unique_ptr<emu::EncryptingPad> encrypting;
    machine::DeviceId pen = -1;
    if (c.pad == PadType::Plain) {
        plain = std::make_unique<emu::Pad>();
        plain->attach();
        ASSERT_EQ(openDevice(), 0);
        pen = plain->penDevice();
    } else {
        encrypting = std::make_unique<emu::EncryptingPad>();
        encrypting->attach();
        ASSERT_EQ(setEncryptType(c.pad == PadType::Sm4 ? 1 : 2), 1);
        ASSERT_EQ(openDevice(), 0) << encrypting->firmware().lastRefusal();
        pen = encrypting->pad().penDevice();
    }
    // Plain: 24 reports of one sample. Encrypting: eight reports of 1, 2, 3, 4, 1, 2, 3 and 4
    // points.
    const int count = plain ? 24 : 20;
    HostReader reader(c.pauseMs);
    SendSamples(pen, count, plain ? 1 : 4, [&](const std::vector<PenSample>& s) {
        if (plain)
            plain->sendSample(s[0]);
        else
            encrypting->sendPoints(s, static_cast<int>(s.size()));
    });
    CloseAndExpectTheLoopToEnd(reader, pen, count, [&] {
        if (plain) plain->unplug();
        if (encrypting) encrypting->unplug();
    });
}

INSTANTIATE_TEST_SUITE_P(
    Pads, HostReadLoopCases,
    ::testing::Values(LoopCase{"PlainAtOnce", PadType::Plain, 0},
                      LoopCase{"PlainAfterAPause", PadType::Plain, 25},
                      LoopCase{"Sm4AtOnce", PadType::Sm4, 0},
                      LoopCase{"Sm4AfterAPause", PadType::Sm4, 25},
                      LoopCase{"AesAtOnce", PadType::Aes, 0},
                      LoopCase{"AesAfterAPause", PadType::Aes, 25}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

// Closes at many moments of the loop: while its read waits, just after a sample completed it,
// or while the host is about to call again. Every round the loop ends with -1 after at most
// one empty result, with every sample and nothing left pending or open.
TEST_F(HostReadLoop, CloseAtAnyMomentEndsTheLoop)
{
    emu::Pad pad;
    pad.attach();
    const machine::DeviceId pen = pad.penDevice();
    for (int round = 0; round < 40; ++round) {
        ASSERT_EQ(openDevice(), 0);
        HostReader reader;
        const int count = round % 3;
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(machine::waitForPendingRead(pen, kPendingMs));
            pad.sendSample(Sample(i));
        }
        if (round % 2 == 0) ASSERT_TRUE(machine::waitForPendingRead(pen, kPendingMs));
        EXPECT_EQ(closeDevice(), 0);
        const bool ended = reader.waitForEnd();
        EXPECT_TRUE(ended) << "round " << round;
        reader.stopAndJoin([&] { pad.unplug(); });
        ASSERT_TRUE(ended);
        EXPECT_EQ(reader.lastResult(), -1) << "round " << round;
        EXPECT_LE(reader.emptyResults(), 1) << "round " << round;
        ExpectSamples(reader.packets(), count);
        EXPECT_EQ(machine::pendingReadCount(pen), 0) << "round " << round;
        EXPECT_EQ(machine::openHandleCount(pen), 0) << "round " << round;
    }
}

// A loop that starts reading after the close has nothing to wait for.
TEST_F(HostReadLoop, LoopStartedAfterTheCloseEndsAtOnce)
{
    emu::Pad pad;
    pad.attach();
    ASSERT_EQ(openDevice(), 0);
    pad.sendSample(Sample(0));
    EXPECT_EQ(closeDevice(), 0);
    HostReader reader;
    ASSERT_TRUE(reader.waitForEnd());
    reader.stopAndJoin();
    EXPECT_EQ(reader.lastResult(), -1);
    EXPECT_EQ(reader.samples(), 0);
    EXPECT_EQ(machine::pendingReadCount(pad.penDevice()), 0);
}

}  // namespace
