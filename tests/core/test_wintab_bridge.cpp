// The Wintab path through the exports, against the emulated tablet driver: contexts opened on
// the bridge's own window, packets handed over, the thread and library released at close, and
// every failure road with its log lines.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "discovery.h"
#include "dov_uruza.h"
#include "helpers/core_fixture.h"
#include "helpers/eventually.h"
#include "machine.h"
#include "pad_connection.h"
#include "wintab_bridge.h"
#include "wintab_driver.h"

namespace {

using emulator::TabletSample;
using emulator::WintabDriver;
using Lines = std::vector<std::string>;

using dov_test::eventually;

// Ends whatever the bridge left running and puts its state back to the load values. A window
// class that a test left registered stays in the machine, and so does the flag that says so.
void resetBridge() {
    // With a context open, the exported close does the whole teardown. Without one, as after a
    // refused open, only the window and its thread can be left over, and WM_CLOSE is enough to end
    // both.
    if (g_wtContext != nullptr) {
        WTcloseDevice();
    } else if (HWND window = g_helperWnd.load()) {
        SendMessageA(window, WM_CLOSE, 0, 0);
    }
    // The globals below are cleared only after the thread has gone. A thread still running could
    // set the exit flag again after it was put back to 0 and so change the result of a close in
    // the next test.
    eventually([] { return machine::runningThreadCount() == 0; });
    // After WTcloseDevice the module pointer is already null. This call matters on the other road,
    // where a failed open left the library loaded with its one reference.
    if (g_wintabModule != nullptr) FreeLibrary(g_wintabModule);
    g_helperWnd = nullptr;
    g_wtContext = nullptr;
    std::memset(&g_logContext, 0, sizeof g_logContext);
    g_wtThreadExited = 0;
    g_wintabModule = nullptr;
    // The entry points were looked up in the library released above, so they go together with the
    // module pointer. A pointer kept here would lead into an unloaded module.
    g_WTInfoA = nullptr;
    g_WTOpenA = nullptr;
    g_WTClose = nullptr;
    g_WTPacket = nullptr;
    g_WTPacketsGet = nullptr;
}

// Row 0 of the model table: a legacy pad, found without any control report.
void attachLegacyPad() {
    machine::HidCollection pen;
    // The two ids must agree with the VID and PID line in kDiscoveryLines, which the log
    // comparisons expect letter for letter.
    pen.vendorId = 0xD0A0;
    pen.productId = 0x0100;
    pen.usagePage = 0x000D;
    pen.usage = 1;
    pen.inputReportLength = 10;
    pen.featureReportLength = 5;
    machine::attachHid(pen, std::make_shared<machine::HidHandler>());
}

// What the first discovery of a test logs for the pad of attachLegacyPad. The VID line belongs to
// the first discovery only: a second open in the same test logs the GetDeviceStatus pair without
// it, so those tests spell the lines out.
const Lines kDiscoveryLines = {"  GetDeviceStatus+\n", "VID: 0xD0A0, PID: 0x0100\n",
                               "  GetDeviceStatus-, success\n"};

// Joins the parts in the order given, so that an expected log can mix literal lines with
// kDiscoveryLines. Order matters because the logs are compared as whole vectors.
Lines concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Base of the bridge tests. The bridge keeps its state in globals, so each test has to end with
// resetBridge, or the next one would start with a window, a context or a library it did not open.
class WintabBridge : public dov_test::CoreTest {
protected:
    void SetUp() override {
        dov_test::CoreTest::SetUp();
        EnableLog(1);
    }
    void TearDown() override {
        // The bridge is ended before the base fixture is taken down, since its thread, window and
        // library still live in the machine that the base fixture works with.
        resetBridge();
        dov_test::CoreTest::TearDown();
    }

    // The driver and a pad are there; the log starts empty.
    void standardMachine() {
        driver_.install();
        attachLegacyPad();
    }

    // 0 means the library is not loaded, 1 that the bridge holds it once. A 2 would show that a
    // second open loaded it again without a matching release.
    int moduleRefs() const { return machine::moduleRefCount(WintabDriver::MODULE_NAME); }

    // As a member it lives until the fixture is destroyed, which GoogleTest does after TearDown.
    // The WTcloseDevice in resetBridge therefore still finds the driver in place.
    WintabDriver driver_;
};

TEST_F(WintabBridge, WTgetPacketsWithoutAContextIsMinusOneAndTouchesNothing) {
    // The values are in the order buttons, x, y, pressure, and all differ, so a write to a checked
    // field shows up: x must still be 2 and pressure 4.
    PenPacket packet = {1, 2, 3, 4};
    // The three results of WTgetPackets are told apart in these tests: -1 for no open context, 0
    // for an open context with an empty queue, and 1 for a packet handed over.
    EXPECT_EQ(WTgetPackets(&packet), -1);
    EXPECT_EQ(packet.x, 2);
    EXPECT_EQ(packet.pressure, 4);
}

TEST_F(WintabBridge, OneOpenAndCloseLogsEveryLineInOrder) {
    standardMachine();
    ASSERT_EQ(WTopenDevice(0), 0);
    ASSERT_EQ(WTcloseDevice(), 0);

    // The order can be compared exactly because both calls wait for the thread. Open returns only
    // after the window is there, so the thread's opening line comes before SUCCESS, and close
    // waits for the thread's end, so its closing line comes before the last one.
    Lines expected = concat({{"[ WT OPEN DEVICE ][+]\n"},
                             kDiscoveryLines,
                             {"< MAIN THREAD ><+>\n", "[ WT OPEN DEVICE ][-], SUCCESS\n",
                              "[ WT CLOSE DEVICE ][+]\n", "  closing\n", "< MAIN THREAD ><->\n",
                              "[ WT CLOSE DEVICE ][-], SUCCESS\n"}});
    EXPECT_EQ(dov_test::LogLines(), expected);
}

TEST_F(WintabBridge, CloseReleasesContextWindowThreadAndLibrary) {
    standardMachine();
    GetDeviceStatus(0);  // whatever discovery keeps open is open before the count
    int handlesBefore = machine::openHandleCount();
    ASSERT_EQ(WTopenDevice(0), 0);
    EXPECT_EQ(machine::openHandleCount(), handlesBefore) << "the thread's handle is closed at once";
    // Kept in a local because the close sets g_helperWnd to null, and the old handle is needed
    // afterwards to show that nothing answers on it.
    HWND window = g_helperWnd.load();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(machine::runningThreadCount(), 1);
    EXPECT_EQ(moduleRefs(), 1);
    EXPECT_EQ(driver_.opens().at(0).window, window);

    ASSERT_EQ(WTcloseDevice(), 0);
    EXPECT_EQ(driver_.openContextCount(), 0);
    EXPECT_EQ(g_helperWnd.load(), nullptr);
    EXPECT_EQ(g_wtThreadExited.load(), 1);
    EXPECT_EQ(moduleRefs(), 0);
    // The exit flag above is checked at once, but the count is polled. A thread that sets the flag
    // is still running at that moment, so the machine may count it a little longer.
    EXPECT_TRUE(eventually([] { return machine::runningThreadCount() == 0; }));
    EXPECT_EQ(SendMessageA(window, WM_CLOSE, 0, 0), 0) << "the window is gone";
    PenPacket packet = {};
    EXPECT_EQ(WTgetPackets(&packet), -1);
    EXPECT_EQ(driver_.packetCallCount(), 0) << "WTPacket is looked up, never called";
}

TEST_F(WintabBridge, PacketsComeOldestFirstWithoutButtonsThenNothing) {
    standardMachine();
    ASSERT_EQ(WTopenDevice(0), 0);
    ASSERT_TRUE(driver_.queueSample({0x11, 100, 200, 300}));
    ASSERT_TRUE(driver_.queueSample({0x22, 101, 201, 301}));
    // The values go beyond 16 bits and below zero on purpose. A copy through an unsigned 16-bit
    // field would turn 70000 into 4464 and -5 into 65531, and the comparison would fail.
    ASSERT_TRUE(driver_.queueSample({0x33, -5, 70000, 1023}));
    EXPECT_EQ(driver_.postedMessageCount(), 3) << "packet messages reach the bridge's window";

    const int expected[3][3] = {{100, 200, 300}, {101, 201, 301}, {-5, 70000, 1023}};
    for (const auto& sample : expected) {
        // Each round starts from a fresh packet with a marker in buttons. The samples carry 0x11,
        // 0x22 and 0x33 as their first value, so a bridge that copied it would replace 0x7777.
        PenPacket packet = {0x7777, 0, 0, 0};
        ASSERT_EQ(WTgetPackets(&packet), 1);
        EXPECT_EQ(packet.buttons, 0x7777) << "buttons are never written";
        EXPECT_EQ(packet.x, sample[0]);
        EXPECT_EQ(packet.y, sample[1]);
        EXPECT_EQ(packet.pressure, sample[2]);
    }
    EXPECT_EQ(driver_.queuedCount(), 0u) << "every packet handed out is taken off the queue";

    // An empty queue gives 0 and leaves the caller's packet as it was, so a caller has to look at
    // the result before it uses the fields.
    PenPacket untouched = {9, 8, 7, 6};
    EXPECT_EQ(WTgetPackets(&untouched), 0);
    EXPECT_EQ(untouched.buttons, 9);
    EXPECT_EQ(untouched.x, 8);
    EXPECT_EQ(untouched.y, 7);
    EXPECT_EQ(untouched.pressure, 6);
}

// One argument of WTopenDevice and the lcOptions value the driver must then receive.
struct OptionsCase {
    int systemCursor;
    UINT options;
};

class ContextSettings : public WintabBridge, public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(ContextSettings, FourFieldsAreSetAndEveryOtherKeepsTheDefault) {
    standardMachine();
    ASSERT_EQ(WTopenDevice(GetParam().systemCursor), 0);
    ASSERT_EQ(driver_.opens().size(), 1u);
    const emulator::OpenRecord open = driver_.opens()[0];

    // The expected record starts as the driver's default and gets just the four changes. The
    // memcmp below then catches a change to any other field, while the single checks before it
    // name the field that differs.
    LOGCONTEXTA expected = WintabDriver::defaultSystemContext();
    expected.lcOptions = GetParam().options;
    // The mask selects the packet fields: PK_BUTTONS 0x40, PK_X 0x80, PK_Y 0x100 and
    // PK_NORMAL_PRESSURE 0x400 add up to 0x5C0. It has to match the members of WintabPacket,
    // because the driver lays out its packets by this mask.
    expected.lcPktData = 0x5C0;
    // A bit set in lcPktMode asks Wintab for that item in relative form, so buttons come as
    // changes, while x, y and pressure stay absolute.
    expected.lcPktMode = PK_BUTTONS;
    expected.lcSysMode = 0;
    EXPECT_EQ(open.context.lcOptions, GetParam().options);
    EXPECT_EQ(open.context.lcPktData, 0x5C0u);
    EXPECT_EQ(open.context.lcPktMode, 0x40u);
    EXPECT_EQ(open.context.lcSysMode, 0);
    EXPECT_EQ(std::memcmp(&open.context, &expected, sizeof expected), 0)
        << "fields other than the four keep the default system context's values";
    EXPECT_EQ(open.enable, TRUE);
    EXPECT_EQ(open.window, g_helperWnd.load());
}

// The argument works as a switch and not as a bit mask: 0 leaves CXO_MESSAGES alone (4), while 5
// and -1 both add CXO_SYSTEM and give 4 | 1 = 5.
INSTANTIATE_TEST_SUITE_P(ByArgument, ContextSettings,
                         ::testing::Values(OptionsCase{0, CXO_MESSAGES},
                                           OptionsCase{5, CXO_MESSAGES | CXO_SYSTEM},
                                           OptionsCase{-1, CXO_MESSAGES | CXO_SYSTEM}),
                         [](const ::testing::TestParamInfo<OptionsCase>& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so the sign is written as a word: -1 becomes
                             // "ArgumentMinus1" and 5 becomes "Argument5".
                             return "Argument" + std::string(info.param.systemCursor < 0 ? "Minus" : "") +
                                    std::to_string(std::abs(info.param.systemCursor));
                         });

TEST_F(WintabBridge, TheWindowClassAndTheHiddenWindowAreMadeAsTheBridgeNeedsThem) {
    // The bridge registers the class only while this flag is 0. With a class left from before, the
    // checks would look at an older registration, made without the instance set below.
    if (g_wndClassRegistered.load() != 0)
        GTEST_SKIP() << "an earlier test in this process registered the window class";
    // A recognisable instance, put back however the test ends.
    struct InstanceGuard {
        // The guard reads the handle before the test replaces it. Its destructor also runs when an
        // ASSERT leaves the test body early, and in either case before TearDown.
        HINSTANCE loaded = g_moduleHandle;
        ~InstanceGuard() { g_moduleHandle = loaded; }
    } guard;
    g_moduleHandle = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x6F400000));
    standardMachine();
    ASSERT_EQ(WTopenDevice(0), 0);

    WNDCLASSA wndClass = {};
    // Starts as true so that the EXPECT_FALSE below can pass only if registeredClass really wrote
    // the answer.
    bool hasMenu = true;
    ASSERT_TRUE(machine::registeredClass("ReceivePacket", &wndClass, &hasMenu));
    EXPECT_EQ(wndClass.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(wndClass.lpfnWndProc, &ReceivePacketWndProc);
    EXPECT_EQ(wndClass.cbClsExtra, 0);
    EXPECT_EQ(wndClass.cbWndExtra, 0);
    EXPECT_EQ(wndClass.hInstance, g_moduleHandle);
    EXPECT_EQ(wndClass.hIcon, LoadIconA(nullptr, IDI_APPLICATION));
    EXPECT_EQ(wndClass.hCursor, LoadCursorA(nullptr, IDC_ARROW));
    // Win32 takes a system colour index plus one in place of a brush handle. The one is added so
    // that index 0 does not look like a null brush.
    EXPECT_EQ(wndClass.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1)));
    EXPECT_FALSE(hasMenu);

    machine::WindowCreation window;
    ASSERT_TRUE(machine::windowCreation(g_helperWnd.load(), &window));
    EXPECT_EQ(window.exStyle, 0u);
    EXPECT_EQ(window.className, "ReceivePacket");
    EXPECT_EQ(window.title, "Receive packet");
    EXPECT_EQ(window.style, static_cast<DWORD>(WS_OVERLAPPEDWINDOW));
    for (int value : {window.x, window.y, window.width, window.height}) EXPECT_EQ(value, CW_USEDEFAULT);
    EXPECT_EQ(window.parent, nullptr);
    EXPECT_EQ(window.menu, nullptr);
    EXPECT_EQ(window.instance, g_moduleHandle);
    EXPECT_EQ(window.param, nullptr);

    // The close comes while the replaced instance is still in g_moduleHandle. A class can be
    // unregistered only with the instance that registered it, so closing after the guard has put
    // the old handle back would not match the class.
    ASSERT_EQ(WTcloseDevice(), 0);
}

TEST_F(WintabBridge, CloseWithoutOpenReportsTheThreadNotEnded) {
    // Nothing was opened, so the exit flag is still 0, and close reports on the thread's end and
    // not on whether there was something to close.
    EXPECT_EQ(WTcloseDevice(), 1);
    EXPECT_EQ(dov_test::LogLines(),
              (Lines{"[ WT CLOSE DEVICE ][+]\n", "[ WT CLOSE DEVICE ][-], FAIL for thread not exit\n"}));
}

TEST_F(WintabBridge, SecondCloseAfterAFullCycleSucceeds) {
    standardMachine();
    ASSERT_EQ(WTopenDevice(0), 0);
    ASSERT_EQ(WTcloseDevice(), 0);
    // The log grows over the whole test. The size taken here lets the comparison look only at the
    // lines the second close adds.
    size_t before = dov_test::LogLines().size();

    // The exit flag stays 1 from the first cycle, which makes this a success, unlike a close
    // before any open. With no window left, neither "  closing" nor the thread's closing line is
    // written again.
    EXPECT_EQ(WTcloseDevice(), 0);
    Lines lines = dov_test::LogLines();
    EXPECT_EQ(Lines(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
              (Lines{"[ WT CLOSE DEVICE ][+]\n", "[ WT CLOSE DEVICE ][-], SUCCESS\n"}));
}

TEST_F(WintabBridge, SecondOpenReplacesTheContextOnTheSameWindowAndLibrary) {
    standardMachine();
    ASSERT_EQ(WTopenDevice(0), 0);
    HWND window = g_helperWnd.load();
    ASSERT_EQ(WTopenDevice(1), 0);

    // The second open keeps one thread, one library reference and one window, and changes only the
    // context: two opens and one close leave one context open.
    EXPECT_EQ(machine::runningThreadCount(), 1);
    EXPECT_EQ(moduleRefs(), 1);
    EXPECT_EQ(driver_.openContextCount(), 1);
    EXPECT_EQ(driver_.closeCount(), 1) << "the first context was closed";
    std::vector<emulator::OpenRecord> opens = driver_.opens();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[1].window, window);
    EXPECT_EQ(opens[1].context.lcOptions, CXO_MESSAGES | CXO_SYSTEM);
    EXPECT_EQ(g_wtContext, opens[1].result);

    // The second open adds neither the VID line nor a thread line, since the pad is already known
    // and the window already running.
    Lines expected = concat({{"[ WT OPEN DEVICE ][+]\n"}, kDiscoveryLines,
                             {"< MAIN THREAD ><+>\n", "[ WT OPEN DEVICE ][-], SUCCESS\n",
                              "[ WT OPEN DEVICE ][+]\n", "  GetDeviceStatus+\n",
                              "  GetDeviceStatus-, success\n", "[ WT OPEN DEVICE ][-], SUCCESS\n"}});
    EXPECT_EQ(dov_test::LogLines(), expected);

    ASSERT_EQ(WTcloseDevice(), 0);
    EXPECT_EQ(moduleRefs(), 0);
    EXPECT_EQ(driver_.openContextCount(), 0);
}

TEST_F(WintabBridge, ASecondCycleStartsANewThreadOnTheClassRegisteredAnew) {
    standardMachine();
    // The machine's MessageBoxA writes to stderr, so an empty capture shows that the second
    // registration met no class of the same name.
    testing::internal::CaptureStderr();
    ASSERT_EQ(WTopenDevice(0), 0);
    ASSERT_EQ(WTcloseDevice(), 0);
    EXPECT_FALSE(machine::registeredClass("ReceivePacket", nullptr, nullptr))
        << "the close leaves no window, and so no class";
    EXPECT_EQ(g_wndClassRegistered.load(), 0);
    ASSERT_EQ(WTopenDevice(0), 0);
    EXPECT_TRUE(machine::registeredClass("ReceivePacket", nullptr, nullptr));
    EXPECT_EQ(g_wndClassRegistered.load(), 1);
    EXPECT_EQ(machine::runningThreadCount(), 1);
    ASSERT_TRUE(driver_.queueSample({0, 1, 2, 3}));
    PenPacket packet = {};
    EXPECT_EQ(WTgetPackets(&packet), 1);
    EXPECT_EQ(packet.y, 2);
    ASSERT_EQ(WTcloseDevice(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no registration error box";
    EXPECT_EQ(driver_.opens().size(), 2u);
}

// Each case leaves the driver unable to give a context.
struct NoContextCase {
    // Becomes the test's name through the generator at the instantiation, so it may hold only
    // letters and digits.
    const char* name;
    const char* missingEntry;  // null: the whole module is there, or absent when noModule
    bool noModule;
    // The driver is complete, with all its entry points, but gives no context when asked for one.
    bool refuseOpen;
};

class NoContext : public WintabBridge, public ::testing::WithParamInterface<NoContextCase> {};

TEST_P(NoContext, OpenFailsWithTheWindowRunningAndTheCloseEndsIt) {
    const NoContextCase& c = GetParam();
    attachLegacyPad();
    // The three set-ups exclude each other: a module lacking one entry, no module, or the whole
    // module. The last one also serves the refused open, which differs only in the switch set
    // next.
    if (c.missingEntry != nullptr)
        driver_.installWithout(c.missingEntry);
    else if (!c.noModule)
        driver_.install();
    driver_.setOpenRefused(c.refuseOpen);

    // The failure comes late: discovery has succeeded and the thread has made its window before
    // the library is tried. This is why the log holds the thread's opening line, and why a close
    // is needed after a failed open.
    EXPECT_EQ(WTopenDevice(0), 1);
    Lines expected = concat({{"[ WT OPEN DEVICE ][+]\n"}, kDiscoveryLines,
                             {"< MAIN THREAD ><+>\n", "[ WT OPEN DEVICE ][-], FAIL no ctx\n"}});
    EXPECT_EQ(dov_test::LogLines(), expected);
    EXPECT_EQ(g_wtContext, nullptr);
    HWND window = g_helperWnd.load();
    EXPECT_NE(window, nullptr);
    EXPECT_EQ(machine::runningThreadCount(), 1);
    EXPECT_EQ(moduleRefs(), c.noModule ? 0 : 1) << "a loaded library stays loaded, once";
    PenPacket packet = {};
    EXPECT_EQ(WTgetPackets(&packet), -1);

    // A second failing open reuses the thread and window and loads nothing twice.
    EXPECT_EQ(WTopenDevice(0), 1);
    EXPECT_EQ(machine::runningThreadCount(), 1);
    EXPECT_EQ(g_helperWnd.load(), window);
    EXPECT_EQ(moduleRefs(), c.noModule ? 0 : 1);

    // Without a context too, close ends the thread and its window and releases the library,
    // and says so: nothing of the bridge is left for a message to reach.
    const size_t before = dov_test::LogLines().size();
    // The result is 0 although no context was ever open, because it tells whether the thread
    // ended. A caller can therefore use the same close after a failed open as after a successful
    // one.
    EXPECT_EQ(WTcloseDevice(), 0);
    Lines lines = dov_test::LogLines();
    EXPECT_EQ(Lines(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
              (Lines{"[ WT CLOSE DEVICE ][+]\n", "  closing\n", "< MAIN THREAD ><->\n",
                     "[ WT CLOSE DEVICE ][-], SUCCESS\n"}));
    EXPECT_EQ(g_helperWnd.load(), nullptr);
    EXPECT_EQ(moduleRefs(), 0);
    EXPECT_EQ(g_wintabModule, nullptr);
    EXPECT_TRUE(eventually([] { return machine::runningThreadCount() == 0; }));
    // PostMessageA and SendMessageA are both tried with the old handle: the first must refuse, and
    // the second must return at once without waiting for a thread that is gone.
    EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0)) << "a posted message finds no window";
    EXPECT_EQ(SendMessageA(window, WM_CLOSE, 0, 0), 0) << "a sent one neither";
    EXPECT_FALSE(machine::registeredClass("ReceivePacket", nullptr, nullptr))
        << "no bridge window is left: the class is unregistered";
    EXPECT_EQ(g_wndClassRegistered.load(), 0);

    // The next open starts a new thread with a new window on a class registered anew.
    EXPECT_EQ(WTopenDevice(0), 1);
    EXPECT_EQ(machine::runningThreadCount(), 1);
    EXPECT_NE(g_helperWnd.load(), nullptr);
    EXPECT_NE(g_helperWnd.load(), window);
    EXPECT_TRUE(machine::registeredClass("ReceivePacket", nullptr, nullptr));
    EXPECT_EQ(WTcloseDevice(), 0);
}

// Leaving out any one of the five entry points fails the open. That includes WTPacket, which the
// bridge looks up and does not call.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoContext,
    ::testing::Values(NoContextCase{"NoWintab32", nullptr, true, false},
                      NoContextCase{"NoWTInfoA", "WTInfoA", false, false},
                      NoContextCase{"NoWTOpenA", "WTOpenA", false, false},
                      NoContextCase{"NoWTClose", "WTClose", false, false},
                      NoContextCase{"NoWTPacket", "WTPacket", false, false},
                      NoContextCase{"NoWTPacketsGet", "WTPacketsGet", false, false},
                      NoContextCase{"OpenRefused", nullptr, false, true}),
    [](const ::testing::TestParamInfo<NoContextCase>& info) { return info.param.name; });

TEST_F(WintabBridge, AfterAFailedOpenTheNextOpenUsesTheRunningWindow) {
    attachLegacyPad();
    driver_.install();
    driver_.setOpenRefused(true);
    ASSERT_EQ(WTopenDevice(0), 1);
    HWND window = g_helperWnd.load();

    // Only the driver changes between the two opens. The second must reuse the window and the
    // library that the failed one left, so the reference count stays 1 and a single close brings
    // it to 0.
    driver_.setOpenRefused(false);
    ASSERT_EQ(WTopenDevice(0), 0);
    EXPECT_EQ(machine::runningThreadCount(), 1);
    EXPECT_EQ(moduleRefs(), 1);
    EXPECT_EQ(driver_.opens().back().window, window);
    ASSERT_EQ(WTcloseDevice(), 0);
    EXPECT_EQ(moduleRefs(), 0);
    EXPECT_TRUE(eventually([] { return machine::runningThreadCount() == 0; }));
}

// A window on a thread of the test's own that ignores WM_CLOSE, standing for a bridge thread
// that does not end in time. A message of its own ends it.
class StubbornWindowThread {
public:
    // Lies in the private range from WM_USER up, so it cannot be mistaken for a system message.
    static constexpr UINT MSG_END = WM_USER + 1;

    StubbornWindowThread() {
        // A local static runs its initialiser once per process. Registering again for a second
        // object would fail, since the class name is already taken.
        static const bool registered = [] {
            WNDCLASSA wndClass = {};
            wndClass.lpfnWndProc = Procedure;
            wndClass.lpszClassName = "StubbornWindow";
            return RegisterClassA(&wndClass) != 0;
        }();
        EXPECT_TRUE(registered);
        std::promise<HWND> created;
        std::future<HWND> window = created.get_future();
        // The window has to be created on the thread that runs its message loop, because messages
        // go to the creating thread. The promise is moved into the lambda, which must be mutable
        // as set_value changes it.
        thread_ = std::thread([created = std::move(created)]() mutable {
            HWND own = CreateWindowExA(0, "StubbornWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                       nullptr, nullptr);
            // The value is set even when the creation failed, so the constructor does not wait
            // forever. It then holds a null window, and the thread ends at the next line.
            created.set_value(own);
            if (own == nullptr) return;
            MSG msg = {};
            while (GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
        });
        window_ = window.get();
    }
    ~StubbornWindowThread() {
        // SendMessageA returns after the procedure has destroyed the window and posted the quit
        // message, so the loop ends and the join can finish. With a null window the thread has
        // already returned.
        if (window_ != nullptr) SendMessageA(window_, MSG_END, 0, 0);
        thread_.join();
    }
    HWND window() const { return window_; }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // DefWindowProcA would answer WM_CLOSE by destroying the window. Returning here keeps the
        // window and its thread alive.
        if (message == WM_CLOSE) return 0;  // stays open
        if (message == MSG_END) {
            DestroyWindow(window);
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }

    std::thread thread_;
    HWND window_ = nullptr;
};

TEST_F(WintabBridge, AThreadThatDoesNotEndFailsTheCloseButContextAndLibraryAreReleased) {
    standardMachine();
    StubbornWindowThread stubborn;
    ASSERT_NE(stubborn.window(), nullptr);
    g_helperWnd = stubborn.window();  // as if the bridge's thread had made it

    ASSERT_EQ(WTopenDevice(0), 0);
    // The stubborn thread is a std::thread and is not in the machine's count, so 0 here means that
    // the bridge started none.
    EXPECT_EQ(machine::runningThreadCount(), 0) << "a window is there: no thread started";
    EXPECT_EQ(driver_.opens().at(0).window, stubborn.window());
    size_t before = dov_test::LogLines().size();

    // Close gives up waiting and returns 1. The lines "  closing" and "< MAIN THREAD ><->" are
    // missing because the window's procedure is not the bridge's and no bridge thread took part.
    EXPECT_EQ(WTcloseDevice(), 1);
    Lines lines = dov_test::LogLines();
    EXPECT_EQ(Lines(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
              (Lines{"[ WT CLOSE DEVICE ][+]\n", "[ WT CLOSE DEVICE ][-], FAIL for thread not exit\n"}));
    EXPECT_EQ(driver_.openContextCount(), 0) << "the context is closed all the same";
    EXPECT_EQ(driver_.closeCount(), 1);
    EXPECT_EQ(moduleRefs(), 0) << "and the library released";
    EXPECT_EQ(g_wintabModule, nullptr);
    EXPECT_EQ(g_helperWnd.load(), nullptr) << "cleared although the thread did not end";
    EXPECT_EQ(g_wtContext, nullptr);

    // The next open starts a thread of its own with a new window.
    ASSERT_EQ(WTopenDevice(0), 0);
    EXPECT_EQ(machine::runningThreadCount(), 1);
    EXPECT_NE(g_helperWnd.load(), nullptr);
    // The stubborn window still exists at this point. The new open must not find it again, which
    // works because the failed close cleared g_helperWnd.
    EXPECT_NE(g_helperWnd.load(), stubborn.window());
    EXPECT_EQ(moduleRefs(), 1);
    ASSERT_EQ(WTcloseDevice(), 0);
}

TEST_F(WintabBridge, WithTheLogOffACycleWritesNoLine) {
    standardMachine();
    // SetUp switched the log on. The check below asks for no file at all, so neither the fixture's
    // start nor the cycle may have written a line.
    EnableLog(0);
    ASSERT_EQ(WTopenDevice(0), 0);
    ASSERT_EQ(WTcloseDevice(), 0);
    EXPECT_FALSE(dov_test::FileExists(dov_test::LogFilePath()))
        << "the bridge and its thread write through the switched writer";
}

TEST_F(WintabBridge, NoSupportedPadStartsNothing) {
    // The driver is present, so the missing pad is the only reason to fail. Discovery comes first
    // in the open, and its failure leaves no thread, window or loaded library to clean up.
    driver_.install();
    EXPECT_EQ(WTopenDevice(0), 1);
    EXPECT_EQ(dov_test::LogLines(),
              (Lines{"[ WT OPEN DEVICE ][+]\n", "  GetDeviceStatus+\n", "  GetDeviceStatus-, FAIL\n",
                     "[ WT OPEN DEVICE ][-], FAIL no device\n"}));
    EXPECT_EQ(machine::runningThreadCount(), 0);
    EXPECT_EQ(g_helperWnd.load(), nullptr);
    EXPECT_EQ(moduleRefs(), 0);
    EXPECT_TRUE(driver_.opens().empty());
}

TEST_F(WintabBridge, ClassThatCannotBeRegisteredShowsTheBoxAndOpenFailsWaiting) {
    if (g_wndClassRegistered.load() != 0)
        GTEST_SKIP() << "an earlier test in this process registered the window class";
    standardMachine();
    machine::setClassRegistrationFails(true);
    testing::internal::CaptureStderr();
    // The thread ends without making a window, and open learns of it only by waiting for the
    // handle in vain, hence the "waiting hwnd" line. The exit flag stays 0, since this road leaves
    // before the thread's normal end.
    EXPECT_EQ(WTopenDevice(0), 1);
    std::string box = testing::internal::GetCapturedStderr();
    EXPECT_NE(box.find("Already registered!"), std::string::npos) << box;
    EXPECT_NE(box.find("ReceivePacket"), std::string::npos) << box;

    Lines expected = concat({{"[ WT OPEN DEVICE ][+]\n"}, kDiscoveryLines,
                             {"< MAIN THREAD ><+>\n", "[ WT OPEN DEVICE ][-], FAIL waiting hwnd\n"}});
    EXPECT_EQ(dov_test::LogLines(), expected) << "the thread ends without its closing line";
    EXPECT_TRUE(eventually([] { return machine::runningThreadCount() == 0; }));
    EXPECT_EQ(g_wtThreadExited.load(), 0);
    EXPECT_EQ(g_wndClassRegistered.load(), 0);
    EXPECT_EQ(g_helperWnd.load(), nullptr);
    EXPECT_EQ(moduleRefs(), 0) << "wintab32.dll is not loaded without a window";
}

// The class "ReceivePacket" as an earlier thread of the process registered it, with a window
// procedure that holds the window's creation until the test lets it go and otherwise is the
// bridge's own.
std::atomic<bool> g_creationReleased{false};

LRESULT CALLBACK SlowToCreateProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_CREATE is delivered inside CreateWindowExA, so holding it here keeps the creating thread
    // in that call, and g_helperWnd stays null. Returning 0 lets the creation go on.
    if (message == WM_CREATE) {
        while (!g_creationReleased.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }
    return ReceivePacketWndProc(window, message, wParam, lParam);
}

TEST_F(WintabBridge, AThreadSlowToMakeItsWindowKeepsRunningAndTheNextOpenUsesIt) {
    WNDCLASSA slow = {};
    slow.lpfnWndProc = SlowToCreateProc;
    slow.lpszClassName = "ReceivePacket";
    // The same instance as the bridge's own registration would carry. The close at the end of the
    // test unregisters the class with it, and another instance would be refused.
    slow.hInstance = g_moduleHandle;
    // RegisterClassA runs only when the flag is 0. The test is skipped if either check shows the
    // name in use, as the slow procedure would then not be the one the bridge's window gets.
    if (g_wndClassRegistered.load() != 0 || RegisterClassA(&slow) == 0)
        GTEST_SKIP() << "an earlier test in this process registered the window class";
    // Tells the bridge's thread that the class is there, so it goes straight to creating the
    // window on the slow class and does not try to register the name itself.
    g_wndClassRegistered = 1;
    g_creationReleased = false;
    standardMachine();

    // Open stops waiting while the thread is still held in its creation. It fails without loading
    // the library, and the thread is left to finish later.
    EXPECT_EQ(WTopenDevice(0), 1);
    EXPECT_EQ(dov_test::LogLines().back(), "[ WT OPEN DEVICE ][-], FAIL waiting hwnd\n");
    EXPECT_EQ(machine::runningThreadCount(), 1) << "the slow thread runs on";
    EXPECT_TRUE(driver_.opens().empty());
    EXPECT_EQ(moduleRefs(), 0);

    g_creationReleased = true;
    // Only when the handle is published can the next open find the window. An open made before
    // that could not tell that a thread is already on its way.
    ASSERT_TRUE(eventually([] { return g_helperWnd.load() != nullptr; }));
    size_t before = dov_test::LogLines().size();
    ASSERT_EQ(WTopenDevice(0), 0);
    EXPECT_EQ(machine::runningThreadCount(), 1) << "no second thread";
    EXPECT_EQ(driver_.opens().at(0).window, g_helperWnd.load());
    Lines lines = dov_test::LogLines();
    EXPECT_EQ(Lines(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
              concat({{"[ WT OPEN DEVICE ][+]\n", "  GetDeviceStatus+\n",
                       "  GetDeviceStatus-, success\n", "[ WT OPEN DEVICE ][-], SUCCESS\n"}}));
    ASSERT_EQ(WTcloseDevice(), 0);
    EXPECT_TRUE(eventually([] { return machine::runningThreadCount() == 0; }));
    EXPECT_FALSE(machine::registeredClass("ReceivePacket", nullptr, nullptr));
}

// The unload's call of the entry routine unregisters a class that no window uses any more; a
// class with a window stays (Windows refuses), and so does everything at the end of the process.
TEST_F(WintabBridge, UnloadingTheModuleUnregistersTheClassOnceNoWindowUsesIt) {
    if (g_wndClassRegistered.load() != 0)
        GTEST_SKIP() << "an earlier test in this process left the window class registered";
    standardMachine();
    ASSERT_EQ(WTopenDevice(0), 0);
    ASSERT_EQ(g_wndClassRegistered.load(), 1);

    // Only its address is used. For a process detach, Windows passes a null last argument when the
    // library is freed and a non-null one when the process ends.
    int processEnd = 0;
    EXPECT_EQ(DllMain(g_moduleHandle, DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_TRUE(machine::registeredClass("ReceivePacket", nullptr, nullptr)) << "a window uses it";
    // A refused unregistration leaves the flag at 1. Cleared here, it would make the bridge
    // register a name that is still taken, and the later detach would skip the class.
    EXPECT_EQ(g_wndClassRegistered.load(), 1);

    // A thread that ends by itself (here: its window closed by a message) leaves the class.
    SendMessageA(g_helperWnd.load(), WM_CLOSE, 0, 0);
    // The flag shows that the thread is past its window, so from here on no window holds the class
    // back. What keeps it registered in the next two calls is the reason passed to DllMain.
    ASSERT_TRUE(eventually([] { return g_wtThreadExited.load() != 0; }));
    EXPECT_EQ(DllMain(g_moduleHandle, DLL_PROCESS_DETACH, &processEnd), TRUE);
    EXPECT_TRUE(machine::registeredClass("ReceivePacket", nullptr, nullptr))
        << "the end of the process releases nothing";
    EXPECT_EQ(DllMain(g_moduleHandle, DLL_THREAD_DETACH, nullptr), TRUE);
    EXPECT_TRUE(machine::registeredClass("ReceivePacket", nullptr, nullptr));

    EXPECT_EQ(DllMain(g_moduleHandle, DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_FALSE(machine::registeredClass("ReceivePacket", nullptr, nullptr));
    EXPECT_EQ(g_wndClassRegistered.load(), 0);
}

// The records exchanged with wintab32.dll have the layout of the documented interface.
TEST(WintabLayout, ContextAndPacketRecordsMatchTheDocumentedInterface) {
    // The offsets follow from a 40-byte name and 4-byte fields: lcOptions starts at 40, and
    // lcMsgBase, three fields further, at 40 + 3 * 4 = 52. The last field, lcSysSensY, starts at
    // 168 and ends at 172.
    EXPECT_EQ(sizeof(LOGCONTEXTA), 172u);
    const struct {
        const char* field;
        size_t offset;
        size_t expected;
    } fields[] = {
        {"lcOptions", offsetof(LOGCONTEXTA, lcOptions), 40},
        {"lcMsgBase", offsetof(LOGCONTEXTA, lcMsgBase), 52},
        {"lcPktData", offsetof(LOGCONTEXTA, lcPktData), 64},
        {"lcPktMode", offsetof(LOGCONTEXTA, lcPktMode), 68},
        {"lcBtnUpMask", offsetof(LOGCONTEXTA, lcBtnUpMask), 80},
        {"lcInOrgX", offsetof(LOGCONTEXTA, lcInOrgX), 84},
        {"lcOutExtZ", offsetof(LOGCONTEXTA, lcOutExtZ), 128},
        {"lcSensZ", offsetof(LOGCONTEXTA, lcSensZ), 140},
        {"lcSysMode", offsetof(LOGCONTEXTA, lcSysMode), 144},
        {"lcSysExtY", offsetof(LOGCONTEXTA, lcSysExtY), 160},
        {"lcSysSensY", offsetof(LOGCONTEXTA, lcSysSensY), 168},
    };
    for (const auto& f : fields) EXPECT_EQ(f.offset, f.expected) << f.field;

    // Four members of 4 bytes each. The mask below leaves out bit 0x200, which is PK_Z, so
    // pressure follows y directly at offset 12. A changed mask needs a changed record.
    EXPECT_EQ(sizeof(WintabPacket), 16u);
    EXPECT_EQ(offsetof(WintabPacket, x), 4u);
    EXPECT_EQ(offsetof(WintabPacket, normalPressure), 12u);
    EXPECT_EQ(PK_BUTTONS | PK_X | PK_Y | PK_NORMAL_PRESSURE, 0x5C0u);
    EXPECT_EQ(WTI_DEFSYSCTX, 4);
    EXPECT_EQ(CXO_SYSTEM, 1u);
    EXPECT_EQ(CXO_MESSAGES, 4u);
}

}  // namespace
