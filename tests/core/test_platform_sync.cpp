// Events, waits, the per-thread last error, the handle table and reset hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "machine.h"
#include "sim/handles.h"
#include "win32.h"

namespace {

using Clock = std::chrono::steady_clock;

// Steady clock time does not jump when the system time is set. The result is cut down to whole
// milliseconds.
long elapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(PlatformEvents, ManualResetEventStaysSignalledUntilReset) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    // A wait on a manual-reset event does not use up the signal. If the wait before had done so,
    // this one would never return.
    EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(e));
}

TEST(PlatformEvents, AutoResetEventReleasesOneWait) {
    // The event is created signalled, so the first wait succeeds without a SetEvent and the second
    // finds the signal used up.
    HANDLE e = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    SetEvent(e);
    SetEvent(e);  // does not count
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    CloseHandle(e);
}

TEST(PlatformEvents, WaitTimesOutAfterItsTime) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(e, 50), WAIT_TIMEOUT);
    // The bound lies 5 ms under the time asked for, to leave room for timer rounding. There is no
    // upper bound, since a busy machine may wake the thread late.
    EXPECT_GE(elapsedMs(start), 45);
    CloseHandle(e);
}

TEST(PlatformEvents, InfiniteWaitEndsWhenAnotherThreadSignals) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Starting from WAIT_FAILED, the value can become WAIT_OBJECT_0 only through the waiter's own
    // call.
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = WaitForSingleObject(e, INFINITE); });
    // The pause gives the waiter time to block first. If it is late the result is the same,
    // because a manual-reset event stays set.
    Sleep(10);
    SetEvent(e);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    CloseHandle(e);
}

TEST(PlatformEvents, BadHandlesFail) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(e);
    for (HANDLE bad : {e, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        // The error is cleared on each pass, or ERROR_INVALID_HANDLE left by the handle before
        // would satisfy the check.
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(SetEvent(bad));
        EXPECT_FALSE(ResetEvent(bad));
        EXPECT_FALSE(CloseHandle(bad));
    }
}

TEST(PlatformHandles, ValuesAreNeverReusedNorSpecial) {
    std::set<HANDLE> seen;
    for (int i = 0; i < 100; ++i) {
        HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        EXPECT_NE(e, nullptr);
        EXPECT_NE(e, INVALID_HANDLE_VALUE);
        // insert gives false for a value already in the set. Each event is closed before the next
        // is created, so a table that handed out freed values again would fail here.
        EXPECT_TRUE(seen.insert(e).second);
        CloseHandle(e);
    }
}

TEST(PlatformHandles, OpenCountFollowsCreateAndClose) {
    // The count is compared with its value at the start, so handles left open elsewhere in the
    // process do not matter.
    int before = machine::openHandleCount();
    HANDLE a = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE b = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(machine::openHandleCount(), before + 2);
    CloseHandle(a);
    CloseHandle(b);
    EXPECT_EQ(machine::openHandleCount(), before);
}

TEST(PlatformHandles, DeviceSetsAndKeysHaveTheirOwnClosers) {
    GUID hid;
    HidD_GetHidGuid(&hid);
    HDEVINFO set = SetupDiGetClassDevsA(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // Both wrong closers must refuse the set and leave it open, or the right one would fail on the
    // next call but one.
    EXPECT_FALSE(CloseHandle(set));
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(set)), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(e));
    EXPECT_TRUE(CloseHandle(e));
}

TEST(PlatformLastError, IsKeptPerThread) {
    SetLastError(1234);
    DWORD seenByOther = 0;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_IO_PENDING);
    });
    other.join();
    // A new thread starts with last error 0, not with its creator's 1234, and what it sets does
    // not reach the creator.
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(PlatformTime, TickCountAdvancesWithSleep) {
    DWORD start = GetTickCount();
    Sleep(30);
    // Unsigned subtraction stays right across the wrap: from 0xFFFFFFF0 to 0x0000000E gives 0x1E,
    // which is 30.
    DWORD passed = GetTickCount() - start;  // wraps as Windows' count does
    EXPECT_GE(passed, 29u);
    EXPECT_LT(passed, 5000u);
}

TEST(PlatformReset, RunsTheRegisteredHooksEveryTime) {
    // The hook stays registered after this test and runs on later resets too, so the counter has
    // to be static. A local one would be gone by then.
    static std::atomic<int> calls{0};
    sim::registerResetHook([] { ++calls; });
    int before = calls;
    machine::reset();
    machine::reset();
    EXPECT_EQ(calls - before, 2);
}

TEST(PlatformReset, RestoresTheMonitorListSwitch) {
    machine::setMonitorListFails(true);
    machine::reset();
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_MONITOR, nullptr, nullptr, DIGCF_PRESENT);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SetupDiDestroyDeviceInfoList(set);
}

}  // namespace
