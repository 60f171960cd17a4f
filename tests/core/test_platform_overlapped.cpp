// Overlapped reads on HID interfaces: completion from the handle's input buffer, pending reads
// that input reports complete, every open handle with its own buffer, and the ways a pending
// read ends early.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "machine.h"
#include "win32.h"

namespace {

class PlatformOverlapped : public ::testing::Test {
protected:
    void SetUp() override {
        machine::reset();
        machine::HidCollection c;
        c.vendorId = 0xD0A1;
        c.productId = 0x0107;
        c.usagePage = 0x000D;
        c.usage = 1;
        c.inputReportLength = 10;
        c.featureReportLength = 5;
        pad = machine::attachHid(c, nullptr);
        file = CreateFileA(machine::devicePath(pad).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        memset(&overlapped, 0, sizeof overlapped);
        overlapped.hEvent = event;
    }
    void TearDown() override {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        CloseHandle(event);
        machine::reset();
    }

    // Starts a read of length bytes; true when it completed at once.
    bool startRead(DWORD length, DWORD* bytes = nullptr) {
        BOOL done = ReadFile(file, buffer, length, bytes, &overlapped);
        if (!done) EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        return done;
    }

    bool eventSet() { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

    machine::DeviceId pad = 0;
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED overlapped;
    uint8_t buffer[64];
};

const std::vector<uint8_t> kReport = {0x02, 0x34, 0x12, 0x78, 0x56, 0x07, 0x00, 0x08, 0x00, 0x00};

TEST_F(PlatformOverlapped, CompletesAtOnceFromTheInputBuffer) {
    machine::deliverInput(pad, kReport);
    EXPECT_EQ(machine::queuedInputCount(pad), 1u);
    DWORD bytes = 0;
    ASSERT_TRUE(startRead(10, &bytes));
    EXPECT_EQ(bytes, 10u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), kReport);
    EXPECT_EQ(overlapped.Internal, 0u);
    EXPECT_EQ(overlapped.InternalHigh, 10u);
    EXPECT_TRUE(eventSet());
    EXPECT_EQ(machine::queuedInputCount(pad), 0u);
    DWORD result = 0;
    EXPECT_TRUE(GetOverlappedResult(file, &overlapped, &result, FALSE));
    EXPECT_EQ(result, 10u);
}

TEST_F(PlatformOverlapped, PendingReadIsCompletedByTheNextReport) {
    SetEvent(event);  // starting the read resets its event
    ASSERT_FALSE(startRead(10));
    EXPECT_FALSE(eventSet());
    EXPECT_EQ(machine::pendingReadCount(pad), 1);
    DWORD result = 77;
    EXPECT_FALSE(GetOverlappedResult(file, &overlapped, &result, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));

    machine::deliverInput(pad, kReport);
    EXPECT_EQ(machine::pendingReadCount(pad), 0);
    EXPECT_EQ(machine::queuedInputCount(pad), 0u);  // went to the read, not to the buffer
    EXPECT_TRUE(eventSet());
    ASSERT_TRUE(GetOverlappedResult(file, &overlapped, &result, FALSE));
    EXPECT_EQ(result, 10u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), kReport);
}

TEST_F(PlatformOverlapped, RefusesABufferShorterThanTheInputReport) {
    memset(buffer, 0xCC, sizeof buffer);
    machine::deliverInput(pad, kReport);
    DWORD result = 55;
    EXPECT_FALSE(ReadFile(file, buffer, 4, &result, &overlapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(buffer[0], 0xCC);
    EXPECT_EQ(machine::pendingReadCount(pad), 0);
    // The report waits for a read that can hold it.
    ASSERT_TRUE(startRead(10, &result));
    EXPECT_EQ(result, 10u);
    EXPECT_EQ(buffer[3], kReport[3]);
}

TEST_F(PlatformOverlapped, CopiesNoMoreThanTheReportHolds) {
    DWORD result = 0;
    // A short report gives its own length.
    machine::deliverInput(pad, {0x02, 0x01});
    ASSERT_TRUE(startRead(10, &result));
    EXPECT_EQ(result, 2u);
}

TEST_F(PlatformOverlapped, ClosingTheHandleEndsItsPendingRead) {
    ASSERT_FALSE(startRead(10));
    ASSERT_TRUE(CloseHandle(file));
    file = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(eventSet());
    EXPECT_EQ(machine::pendingReadCount(pad), 0);
    DWORD result = 55;
    EXPECT_FALSE(GetOverlappedResult(file, &overlapped, &result, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(result, 0u);

    // A report after the close never lands in the old buffer; with no handle open it is kept
    // for nobody.
    memset(buffer, 0, sizeof buffer);
    machine::deliverInput(pad, kReport);
    EXPECT_EQ(buffer[1], 0);
    EXPECT_EQ(machine::queuedInputCount(pad), 0u);
}

TEST_F(PlatformOverlapped, AReportWaitsForTheNextReadOfAnOpenHandle) {
    machine::deliverInput(pad, kReport);
    EXPECT_EQ(machine::queuedInputCount(pad), 1u);
    DWORD result = 0;
    ASSERT_TRUE(startRead(10, &result));
    EXPECT_EQ(result, 10u);
}

TEST_F(PlatformOverlapped, ClosingAnotherHandleLeavesTheReadPending) {
    HANDLE second = CreateFileA(machine::devicePath(pad).c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_FALSE(startRead(10));
    CloseHandle(second);
    EXPECT_EQ(machine::pendingReadCount(pad), 1);
    EXPECT_FALSE(eventSet());
}

TEST_F(PlatformOverlapped, UnplugFailsPendingAndLaterReads) {
    ASSERT_FALSE(startRead(10));
    machine::unplug(pad);
    EXPECT_TRUE(eventSet());
    DWORD result = 55;
    EXPECT_FALSE(GetOverlappedResult(file, &overlapped, &result, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(result, 0u);

    ResetEvent(event);
    EXPECT_FALSE(ReadFile(file, buffer, 10, nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_FALSE(eventSet());
    EXPECT_EQ(machine::pendingReadCount(pad), 0);
}

TEST_F(PlatformOverlapped, FailureSwitchFailsNewReadsAtOnce) {
    machine::setReadsFail(pad, true);
    EXPECT_FALSE(ReadFile(file, buffer, 10, nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_EQ(machine::pendingReadCount(pad), 0);
    DWORD result = 0;
    EXPECT_FALSE(GetOverlappedResult(file, &overlapped, &result, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    machine::setReadsFail(pad, false);
    EXPECT_FALSE(startRead(10));
}

TEST_F(PlatformOverlapped, InputBufferKeepsTheNewest32Reports) {
    for (int i = 0; i < 40; ++i) machine::deliverInput(pad, {0x02, static_cast<uint8_t>(i)});
    EXPECT_EQ(machine::queuedInputCount(pad), 32u);
    DWORD bytes = 0;
    ASSERT_TRUE(startRead(10, &bytes));
    EXPECT_EQ(buffer[1], 8);  // reports 0 to 7 were dropped
    for (int i = 9; i < 40; ++i) ASSERT_TRUE(startRead(10, &bytes));
    EXPECT_EQ(buffer[1], 39);
    EXPECT_FALSE(startRead(10));
}

// Windows' HID class driver gives every open handle of an interface its own copy of each input
// report: a handle's pending read is completed by it, otherwise it waits in that handle's
// buffer. A handle opened later sees only what arrives after its open; closing a handle drops
// what it had not read.
TEST_F(PlatformOverlapped, EveryOpenHandleReceivesEveryReport) {
    HANDLE second = CreateFileA(machine::devicePath(pad).c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    ASSERT_FALSE(startRead(10));
    machine::deliverInput(pad, {0x02, 0xA1});
    EXPECT_TRUE(eventSet());
    EXPECT_EQ(buffer[1], 0xA1);
    EXPECT_EQ(machine::queuedInputCount(file), 0u);  // went to the read
    EXPECT_EQ(machine::queuedInputCount(second), 1u);
    machine::deliverInput(pad, {0x02, 0xA2});
    EXPECT_EQ(machine::queuedInputCount(file), 1u);
    EXPECT_EQ(machine::queuedInputCount(second), 2u);
    EXPECT_EQ(machine::queuedInputCount(pad), 3u);

    HANDLE later = CreateFileA(machine::devicePath(pad).c_str(), GENERIC_READ, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(later, INVALID_HANDLE_VALUE);
    EXPECT_EQ(machine::queuedInputCount(later), 0u);

    // Each handle reads its own copies, oldest first; reading on one leaves the others' alone.
    DWORD bytes = 0;
    ASSERT_TRUE(startRead(10, &bytes));
    EXPECT_EQ(buffer[1], 0xA2);
    EXPECT_FALSE(startRead(10));  // nothing left for this handle: pending
    EXPECT_EQ(machine::queuedInputCount(second), 2u);
    uint8_t other[16] = {};
    OVERLAPPED otherOverlapped{};
    for (uint8_t expected : {0xA1, 0xA2}) {
        ASSERT_TRUE(ReadFile(second, other, 10, &bytes, &otherOverlapped));
        EXPECT_EQ(bytes, 2u);
        EXPECT_EQ(other[1], expected);
    }
    EXPECT_EQ(machine::pendingReadCount(pad), 1);

    // The next report completes the pending read and waits for the two handles without one.
    machine::deliverInput(pad, {0x02, 0xA3});
    EXPECT_TRUE(GetOverlappedResult(file, &overlapped, &bytes, FALSE));
    EXPECT_EQ(buffer[1], 0xA3);
    EXPECT_EQ(machine::queuedInputCount(second), 1u);
    EXPECT_EQ(machine::queuedInputCount(later), 1u);
    CloseHandle(second);
    EXPECT_EQ(machine::queuedInputCount(second), 0u);
    EXPECT_EQ(machine::queuedInputCount(pad), 1u);  // only the later handle's copy is left
    ASSERT_TRUE(ReadFile(later, other, 10, &bytes, &otherOverlapped));
    EXPECT_EQ(other[1], 0xA3);
    CloseHandle(later);
}

// The 32 reports are kept per handle: a handle that keeps up loses nothing while another that
// does not read has its oldest reports dropped.
TEST_F(PlatformOverlapped, EachHandleKeepsTheNewest32ReportsOfItsOwn) {
    HANDLE idle = CreateFileA(machine::devicePath(pad).c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(idle, INVALID_HANDLE_VALUE);
    DWORD bytes = 0;
    for (int i = 0; i < 20; ++i) machine::deliverInput(pad, {0x02, static_cast<uint8_t>(i)});
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(startRead(10, &bytes));
        ASSERT_EQ(buffer[1], i);
    }
    for (int i = 20; i < 40; ++i) machine::deliverInput(pad, {0x02, static_cast<uint8_t>(i)});
    EXPECT_EQ(machine::queuedInputCount(file), 20u);
    EXPECT_EQ(machine::queuedInputCount(idle), 32u);

    for (int i = 20; i < 40; ++i) {
        ASSERT_TRUE(startRead(10, &bytes));
        ASSERT_EQ(buffer[1], i);
    }
    uint8_t other[16] = {};
    OVERLAPPED otherOverlapped{};
    for (int i = 8; i < 40; ++i) {  // reports 0 to 7 were dropped for this handle only
        ASSERT_TRUE(ReadFile(idle, other, 10, &bytes, &otherOverlapped));
        ASSERT_EQ(other[1], i);
    }
    EXPECT_EQ(machine::queuedInputCount(pad), 0u);
    CloseHandle(idle);
}

TEST_F(PlatformOverlapped, ReadsAreServedOldestFirst) {
    OVERLAPPED second{};
    second.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    uint8_t other[16] = {};
    ASSERT_FALSE(startRead(10));
    ASSERT_FALSE(ReadFile(file, other, 10, nullptr, &second));
    machine::deliverInput(pad, {0x02, 0xAA});
    EXPECT_TRUE(eventSet());
    EXPECT_EQ(WaitForSingleObject(second.hEvent, 0), WAIT_TIMEOUT);
    EXPECT_EQ(buffer[1], 0xAA);
    machine::deliverInput(pad, {0x02, 0xBB});
    EXPECT_EQ(WaitForSingleObject(second.hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(other[1], 0xBB);
    CloseHandle(second.hEvent);
}

TEST_F(PlatformOverlapped, AReaderOnAnotherThreadIsCompletedByDelivery) {
    DWORD waited = 0, result = 0;
    BOOL ok = FALSE;
    std::thread reader([&] {
        if (!ReadFile(file, buffer, 10, nullptr, &overlapped) && GetLastError() == ERROR_IO_PENDING)
            waited = WaitForSingleObject(event, 5000);
        ok = GetOverlappedResult(file, &overlapped, &result, FALSE);
    });
    ASSERT_TRUE(machine::waitForPendingRead(pad, 5000));
    machine::deliverInput(pad, kReport);
    reader.join();
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(result, 10u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), kReport);
}

TEST_F(PlatformOverlapped, WaitingForTheResultEndsWhenTheHandleIsClosed) {
    // The reader waits in GetOverlappedResult; another thread wakes it as a close would: the
    // event first, then the close that ends the read.
    BOOL ok = TRUE;
    DWORD error = 0, result = 99;
    ASSERT_FALSE(startRead(10));
    HANDLE closing = file;
    file = INVALID_HANDLE_VALUE;
    std::thread reader([&, closing] {
        ok = GetOverlappedResult(closing, &overlapped, &result, TRUE);
        error = GetLastError();
    });
    SetEvent(event);
    CloseHandle(closing);
    reader.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(result, 0u);
}

// A read that another thread ends (a device delivering, a close, an unplug) leaves the
// caller's OVERLAPPED alone: the caller may be clearing it for its next read at that moment
// without any ordering against that thread. GetOverlappedResult, on the caller's thread, then
// reports the read's end into it. The caller learns of the end here through a relaxed flag
// only, which orders nothing, so a write of the ending thread into the OVERLAPPED would race
// with the caller's clearing (ThreadSanitizer reports it).
struct EndingCase {
    const char* name;
    DWORD error;  // 0: the read succeeds with the report
};

class EndedOnAnotherThread : public PlatformOverlapped,
                             public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndedOnAnotherThread, LeavesTheOverlappedToTheCaller) {
    const EndingCase c = GetParam();
    ASSERT_FALSE(startRead(10));
    std::atomic<bool> ended{false};
    HANDLE closing = file;
    std::thread other([&, closing] {
        if (c.error == ERROR_OPERATION_ABORTED)
            CloseHandle(closing);
        else if (c.error == ERROR_DEVICE_NOT_CONNECTED)
            machine::unplug(pad);
        else
            machine::deliverInput(pad, kReport);
        ended.store(true, std::memory_order_relaxed);
    });
    while (!ended.load(std::memory_order_relaxed)) std::this_thread::yield();
    EXPECT_EQ(overlapped.Internal, 0x103u);  // still pending, as ReadFile left it
    overlapped.Internal = 0;
    overlapped.InternalHigh = 0;
    other.join();
    if (c.error == ERROR_OPERATION_ABORTED) file = INVALID_HANDLE_VALUE;

    EXPECT_TRUE(eventSet());
    DWORD result = 77;
    BOOL ok = GetOverlappedResult(closing, &overlapped, &result, FALSE);
    if (c.error == 0) {
        ASSERT_TRUE(ok);
        EXPECT_EQ(result, 10u);
        EXPECT_EQ(overlapped.Internal, 0u);
        EXPECT_EQ(overlapped.InternalHigh, 10u);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), kReport);
    } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(result, 0u);
        EXPECT_NE(overlapped.Internal, 0u);
    }
    // Reported once: asking again gives the same answer from the OVERLAPPED itself.
    DWORD again = 77;
    EXPECT_EQ(GetOverlappedResult(closing, &overlapped, &again, FALSE), ok);
    EXPECT_EQ(again, result);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, EndedOnAnotherThread,
    ::testing::Values(EndingCase{"Delivered", 0}, EndingCase{"Closed", ERROR_OPERATION_ABORTED},
                      EndingCase{"Unplugged", ERROR_DEVICE_NOT_CONNECTED}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// A new read on an OVERLAPPED supersedes how the previous read on it ended, also when nobody
// asked for that result.
TEST_F(PlatformOverlapped, ANewReadSupersedesAnUnaskedEnd) {
    ASSERT_FALSE(startRead(10));
    machine::unplug(pad);  // ends the read; its result is never asked for
    machine::HidCollection c;
    c.vendorId = 0xD0A1;
    c.productId = 0x0107;
    c.inputReportLength = 10;
    machine::DeviceId second = machine::attachHid(c, nullptr);
    HANDLE other = CreateFileA(machine::devicePath(second).c_str(), GENERIC_READ, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    ASSERT_FALSE(ReadFile(other, buffer, 10, nullptr, &overlapped));
    DWORD result = 77;
    EXPECT_FALSE(GetOverlappedResult(other, &overlapped, &result, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    machine::deliverInput(second, kReport);
    EXPECT_TRUE(GetOverlappedResult(other, &overlapped, &result, FALSE));
    EXPECT_EQ(result, 10u);

    // The same for a new read that completes at once.
    ASSERT_FALSE(ReadFile(other, buffer, 10, nullptr, &overlapped));  // pending, nothing queued
    CloseHandle(other);  // ends it unasked
    HANDLE third = CreateFileA(machine::devicePath(second).c_str(), GENERIC_READ, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    machine::deliverInput(second, {0x02, 0x01, 0x02});
    DWORD bytes = 0;
    ASSERT_TRUE(ReadFile(third, buffer, 10, &bytes, &overlapped));
    EXPECT_EQ(bytes, 3u);
    EXPECT_TRUE(GetOverlappedResult(third, &overlapped, &result, FALSE));
    EXPECT_EQ(result, 3u);
    CloseHandle(third);
}

// ReadFile and WriteFile clear the caller's count before any checking, so a call refused at
// once leaves 0 there, not what the caller had put in.
TEST_F(PlatformOverlapped, RefusedCallsClearTheCountFirst) {
    OVERLAPPED badEvent{};
    badEvent.hEvent = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7777770));
    struct Refusal {
        const char* what;
        HANDLE handle;
        LPOVERLAPPED overlapped;
        DWORD error;
    };
    const Refusal refusals[] = {
        {"unknown handle", reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7777774)), &overlapped,
         ERROR_INVALID_HANDLE},
        {"event that is no event", file, &badEvent, ERROR_INVALID_HANDLE},
        {"no OVERLAPPED on an overlapped handle", file, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const Refusal& r : refusals) {
        DWORD count = 0xFFFFFFFFu;
        EXPECT_FALSE(ReadFile(r.handle, buffer, 10, &count, r.overlapped)) << r.what;
        EXPECT_EQ(GetLastError(), r.error) << r.what;
        EXPECT_EQ(count, 0u) << r.what;
        count = 0xFFFFFFFFu;
        EXPECT_FALSE(WriteFile(r.handle, buffer, 3, &count, r.overlapped)) << r.what;
        EXPECT_EQ(count, 0u) << r.what;
    }
    EXPECT_EQ(machine::pendingReadCount(pad), 0);
}

// Reset forgets how earlier reads ended, unasked: a fresh OVERLAPPED that happens to lie at the
// same address reads as its own (zeroed) fields say. A read that the reset ends is reported.
TEST_F(PlatformOverlapped, ResetForgetsEndsNobodyAskedFor) {
    ASSERT_FALSE(startRead(10));
    ASSERT_TRUE(CloseHandle(file));  // ends the read; nobody asks
    file = CreateFileA(machine::devicePath(pad).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
    OVERLAPPED second{};
    second.hEvent = event;
    ASSERT_FALSE(ReadFile(file, buffer, 10, nullptr, &second));  // ended by the reset below
    machine::reset();

    memset(&overlapped, 0, sizeof overlapped);
    DWORD result = 77;
    EXPECT_TRUE(GetOverlappedResult(file, &overlapped, &result, FALSE));
    EXPECT_EQ(result, 0u);
    EXPECT_FALSE(GetOverlappedResult(file, &second, &result, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

TEST_F(PlatformOverlapped, ReportsFromAnotherThreadArriveInOrder) {
    // Fewer reports than the input buffer holds, so none may be lost however the threads run.
    const int count = 30;
    std::thread device([&] {
        for (int i = 0; i < count; ++i) machine::deliverInput(pad, {0x02, static_cast<uint8_t>(i)});
    });
    std::vector<int> seen;
    auto readAll = [&] {
        for (int i = 0; i < count; ++i) {
            if (!ReadFile(file, buffer, 10, nullptr, &overlapped)) {
                ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
                ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
            }
            DWORD bytes = 0;
            ASSERT_TRUE(GetOverlappedResult(file, &overlapped, &bytes, FALSE));
            ASSERT_EQ(bytes, 2u);
            seen.push_back(buffer[1]);
        }
    };
    readAll();
    device.join();
    ASSERT_EQ(seen.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(seen[i], i);
}

TEST_F(PlatformOverlapped, WaitForPendingReadTimesOut) {
    EXPECT_FALSE(machine::waitForPendingRead(pad, 20));
    ASSERT_FALSE(startRead(10));
    EXPECT_TRUE(machine::waitForPendingRead(pad, 0));
}

// CancelIo ends the reads that the calling thread started on the handle, as on Windows: each
// ends with ERROR_OPERATION_ABORTED and sets its event; another thread's read stays pending.
TEST_F(PlatformOverlapped, CancelIoEndsTheCallersReadsOnly) {
    OVERLAPPED other{};
    other.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    uint8_t otherBuffer[16] = {};
    std::thread elsewhere([&] { EXPECT_FALSE(ReadFile(file, otherBuffer, 10, nullptr, &other)); });
    elsewhere.join();
    ASSERT_FALSE(startRead(10));
    ASSERT_EQ(machine::pendingReadCount(pad), 2);

    EXPECT_TRUE(CancelIo(file));
    EXPECT_TRUE(eventSet());
    DWORD bytes = 77;
    EXPECT_FALSE(GetOverlappedResult(file, &overlapped, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(machine::pendingReadCount(pad), 1);
    EXPECT_EQ(WaitForSingleObject(other.hEvent, 0), WAIT_TIMEOUT);

    EXPECT_TRUE(CancelIo(file));  // nothing of this thread's left: no failure
    machine::deliverInput(pad, kReport);
    EXPECT_TRUE(GetOverlappedResult(file, &other, &bytes, FALSE));
    EXPECT_EQ(bytes, 10u);
    CloseHandle(other.hEvent);

    EXPECT_FALSE(CancelIo(event));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The OVERLAPPED and the buffer of a pending read belong to it until it ends. A read that
// reuses either while it is pending stops the program, loudly, whoever started the first.
using PlatformOverlappedDeathTest = PlatformOverlapped;

TEST_F(PlatformOverlappedDeathTest, ReusingAPendingReadsOverlappedOrBufferStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_FALSE(startRead(10));
    OVERLAPPED fresh{};
    uint8_t elsewhere[16] = {};
    EXPECT_DEATH(ReadFile(file, elsewhere, 10, nullptr, &overlapped), "still pending");
    EXPECT_DEATH(ReadFile(file, buffer + 4, 10, nullptr, &fresh), "still pending");

    // Once the read has ended both are free again.
    machine::deliverInput(pad, kReport);
    EXPECT_FALSE(ReadFile(file, buffer, 10, nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_TRUE(CancelIo(file));
    EXPECT_FALSE(ReadFile(file, buffer, 10, nullptr, &overlapped));
}

TEST_F(PlatformOverlapped, OverlappedHandleNeedsAnOverlapped) {
    DWORD bytes = 0;
    EXPECT_FALSE(ReadFile(file, buffer, 10, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(machine::pendingReadCount(pad), 0);
}

}  // namespace
