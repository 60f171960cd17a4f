// Exports called from several threads at once, as hosts call them: status calls beside a
// reader that waits in getPackets, status calls beside open and close cycles, and the first
// getPackets calls of two threads together. Every run is bounded by its own counts and ends by
// itself; this suite runs under ThreadSanitizer too, which reports any data race between them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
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

// The packets are the stroke in its order, repeated, from its start.
void ExpectStroke(const std::vector<PenPacket>& packets, const std::vector<PenSample>& stroke)
{
    for (size_t i = 0; i < packets.size(); ++i) {
        const PenSample& s = stroke[i % stroke.size()];
        ASSERT_EQ(packets[i].x, s.x) << "packet " << i;
        ASSERT_EQ(packets[i].y, s.y) << "packet " << i;
        ASSERT_EQ(packets[i].pressure, s.pressure) << "packet " << i;
    }
}

// Closes while the reader waits; its loop must end with -1 having handed out the stroke in
// order. release ends a loop that did not end (it unplugs the pad).
void CloseAndExpectTheStroke(HostReader& reader, const std::vector<PenSample>& stroke,
                             const std::function<void()>& release)
{
    EXPECT_EQ(closeDevice(), 0);
    const bool ended = reader.waitForEnd();
    reader.stopAndJoin(release);
    ASSERT_TRUE(ended) << "the reader did not end after closeDevice";
    EXPECT_EQ(reader.lastResult(), -1);
    ExpectStroke(reader.packets(), stroke);
}

class ConcurrentExports : public dov_test::CoreTest {};

// ---- status calls beside a reader ----

// The status calls rewrite the current row, the input report length and (while the maxima
// cannot be read, at every call) the row's encrypted flag, all of which the reader reads.
TEST_F(ConcurrentExports, StatusCallsBesideAPlainReader)
{
    emu::PadConfig config = emu::PadConfig::forRow(7);
    config.maxX = 40000;
    config.maxY = 25000;
    config.failures = {{emu::FeatureCall::Get, 0x01, 0}};  // the maxima are never read
    emu::Pad pad(config);
    pad.attach();
    ASSERT_EQ(openDevice(), 0);
    const std::vector<PenSample> stroke = emu::syntheticStroke(50, 40000, 25000, 2048);
    emu::PenStreamer streamer(pad, stroke);
    HostReader reader;
    ASSERT_TRUE(reader.waitForSamples(5));

    for (int call = 0; call < 150; ++call) {
        int32_t presence = -1;
        ASSERT_EQ(getDeviceInfo(1, &presence), 1);
        int32_t ids[2] = {};
        ASSERT_EQ(getDeviceInfo(8, ids), 8);
        ASSERT_EQ(ids[1], 0x0107);
        unsigned char type = 0;
        ASSERT_EQ(getEncryptType(&type), 0);  // a plain model
    }
    CloseAndExpectTheStroke(reader, stroke, [&] { pad.unplug(); });
}

TEST_F(ConcurrentExports, StatusCallsBesideAnEncryptedReader)
{
    emu::EncryptingPad pad;
    pad.pad().failGetFeature(0x01);  // the maxima are never read: every call queries the pad
    pad.attach();
    ASSERT_EQ(setEncryptType(2), 1);
    ASSERT_EQ(openDevice(), 0) << pad.firmware().lastRefusal();
    const std::vector<PenSample> stroke = emu::syntheticStroke(40, 43400, 27200, 2048);
    emu::EncryptedPenStreamer streamer(pad, stroke, 4);
    HostReader reader;
    ASSERT_TRUE(reader.waitForSamples(8));

    for (int call = 0; call < 150; ++call) {
        int32_t range[2] = {};
        ASSERT_EQ(getDeviceInfo(2, range), 16);
        ASSERT_EQ(range[1], 43400);
        unsigned char type = 0;
        ASSERT_EQ(getEncryptType(&type), 1);
        ASSERT_EQ(type, 2);
        ASSERT_EQ(setEncryptType(2), 1);
    }
    CloseAndExpectTheStroke(reader, stroke, [&] { pad.unplug(); });
}

// ---- status calls beside open and close cycles ----

// One thread opens and closes again and again while another asks for the pad's properties.
// Every open succeeds, every answer is the pad's, and no handle is left behind.
struct CycleCase {
    const char* name;
    bool encrypting;
    int cycles;
};

void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }

class OpenCloseCycles : public ConcurrentExports, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(OpenCloseCycles, BesideStatusCalls)
{
    const CycleCase c = GetParam();
    std::unique_ptr<emu::Pad> plain;
    std::unique_ptr<emu::EncryptingPad> encrypting;
    emu::Pad* pad = nullptr;
    if (c.encrypting) {
        encrypting = std::make_unique<emu::EncryptingPad>();
        pad = &encrypting->pad();
    } else {
        plain = std::make_unique<emu::Pad>();
        pad = plain.get();
    }
    pad->setMaxima(41000, 26000, 4095);
    if (encrypting) encrypting->attach(); else plain->attach();
    int32_t range[2] = {};
    ASSERT_EQ(getDeviceInfo(2, range), 16);  // the row now holds the pad's maxima
    ASSERT_EQ(range[1], 41000);
    const int handlesBefore = machine::openHandleCount();

    std::atomic<bool> cycling{true};
    std::atomic<int> failedOpens{0};
    std::thread cycler([&] {
        for (int i = 0; i < c.cycles; ++i) {
            if (openDevice() != 0) ++failedOpens;
            closeDevice();
        }
        cycling = false;
    });
    int calls = 0, noPad = 0, wrongRange = 0;
    while (cycling) {
        int32_t presence = -1;
        if (getDeviceInfo(1, &presence) != 1) ++noPad;
        int32_t x[2] = {};
        if (getDeviceInfo(2, x) != 16 || x[0] != 0 || x[1] != 41000) ++wrongRange;
        ++calls;
    }
    cycler.join();

    EXPECT_EQ(failedOpens, 0);
    EXPECT_EQ(noPad, 0) << "of " << calls;
    EXPECT_EQ(wrongRange, 0) << "of " << calls;
    EXPECT_EQ(machine::openHandleCount(), handlesBefore);
    EXPECT_EQ(g_readHandle.load(), INVALID_HANDLE_VALUE);
}

INSTANTIATE_TEST_SUITE_P(Pads, OpenCloseCycles,
                         ::testing::Values(CycleCase{"Plain", false, 400}, CycleCase{"Encrypting", true, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the read event ----

// The first getPackets calls of two threads at once make one read event between them, never
// one each (the second would be lost for good).
TEST_F(ConcurrentExports, FirstReadsOnTwoThreadsMakeOneEvent)
{
    for (int round = 0; round < 300; ++round) {
        HANDLE old = g_readEvent.exchange(nullptr);
        if (old != nullptr) CloseHandle(old);
        const int before = machine::openHandleCount();
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        int results[2] = {0, 0};
        auto first = [&](int* result) {
            PenPacket packet{};
            ++ready;
            while (!go) std::this_thread::yield();
            *result = getPackets(&packet);
        };
        std::thread a(first, &results[0]);
        std::thread b(first, &results[1]);
        while (ready < 2) std::this_thread::yield();
        go = true;
        a.join();
        b.join();
        ASSERT_EQ(results[0], -1);
        ASSERT_EQ(results[1], -1);
        ASSERT_NE(g_readEvent.load(), nullptr);
        ASSERT_EQ(machine::openHandleCount(), before + 1) << "round " << round;
    }
}

}  // namespace
