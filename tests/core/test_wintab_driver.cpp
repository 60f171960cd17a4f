// The emulated tablet driver as a Wintab client sees it through LoadLibraryA: packet messages
// only for contexts that ask for them, and packets laid out by the context's packet data bits.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "machine.h"
#include "win32.h"
#include "wintab_driver.h"

namespace {

using emulator::WintabDriver;

LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

class WintabDriverTest : public ::testing::Test {
protected:
    // The reset has to come before install(), because a reset forgets the registered modules and
    // LoadLibraryA would then return null.
    void SetUp() override {
        machine::reset();
        driver_.install();
        // Window classes outlive machine::reset(), so a second registration of the same name would
        // return 0 and fail the assertion. The static flag limits it to one per process.
        static bool registered = false;
        if (!registered) {
            WNDCLASSA wndClass = {};
            wndClass.lpfnWndProc = PlainProc;
            wndClass.lpszClassName = "DriverTestWindow";
            ASSERT_NE(RegisterClassA(&wndClass), 0);
            registered = true;
        }
        window_ = CreateWindowExA(0, "DriverTestWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        module_ = LoadLibraryA("wintab32.dll");
        ASSERT_NE(module_, nullptr);
        info_ = entry<WTINFOA>("WTInfoA");
        open_ = entry<WTOPENA>("WTOpenA");
        get_ = entry<WTPACKETSGET>("WTPacketsGet");
        ASSERT_TRUE(info_ && open_ && get_);
    }
    void TearDown() override {
        FreeLibrary(module_);
        DestroyWindow(window_);
        machine::reset();
    }

    template <typename Entry>
    Entry entry(const char* name) {
        // GetProcAddress returns a generic function pointer. The step through void (*)() keeps
        // compilers from warning about a cast between unlike function types. A missing name stays
        // null, which SetUp asserts against.
        return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
    }

    // Starts from the driver's default system context, so a test sets only the options and packet
    // bits it is about. The final TRUE opens the context enabled.
    HCTX openWith(UINT options, WTPKT packetData) {
        LOGCONTEXTA context = {};
        EXPECT_EQ(info_(WTI_DEFSYSCTX, 0, &context), sizeof(LOGCONTEXTA));
        context.lcOptions = options;
        context.lcPktData = packetData;
        return open_(window_, &context, TRUE);
    }

    WintabDriver driver_;
    HWND window_ = nullptr;
    HMODULE module_ = nullptr;
    WTINFOA info_ = nullptr;
    WTOPENA open_ = nullptr;
    WTPACKETSGET get_ = nullptr;
};

TEST_F(WintabDriverTest, PacketMessagesOnlyForContextsThatAskForThem) {
    HCTX quiet = openWith(0, PK_X);
    ASSERT_NE(quiet, nullptr);
    ASSERT_TRUE(driver_.queueSample({0, 1, 2, 3}));
    EXPECT_EQ(driver_.postedMessageCount(), 0);

    HCTX loud = openWith(CXO_MESSAGES, PK_X);
    ASSERT_NE(loud, nullptr);
    ASSERT_TRUE(driver_.queueSample({0, 4, 5, 6}));
    // The quiet context is still open and the count was 0 before this sample, so a total of 1
    // means that only the loud context posted.
    EXPECT_EQ(driver_.postedMessageCount(), 1);
    MSG msg = {};
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));  // already queued: returns at once
    EXPECT_EQ(msg.hwnd, window_);
    EXPECT_EQ(msg.message, static_cast<UINT>(WT_PACKET));
    EXPECT_EQ(reinterpret_cast<HCTX>(msg.lParam), loud);
}

TEST_F(WintabDriverTest, PacketsHoldTheSelectedFieldsInWintabOrder) {
    // The bits are named pressure first, yet each packet holds X before pressure: the sample {0xB,
    // 100, 200, 300} becomes 100, 300.
    HCTX context = openWith(0, PK_NORMAL_PRESSURE | PK_X);
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(driver_.queueSample({0xB, 100, 200, 300}));
    ASSERT_TRUE(driver_.queueSample({0xC, 101, 201, 301}));

    // Room for three packets of two values each. Two samples fill four values, and the 0xEE
    // pattern shows whether the last two were touched.
    int32_t packets[6];
    std::memset(packets, 0xEE, sizeof packets);
    EXPECT_EQ(get_(context, 3, packets), 2);
    EXPECT_EQ(packets[0], 100);
    EXPECT_EQ(packets[1], 300);
    EXPECT_EQ(packets[2], 101);
    EXPECT_EQ(packets[3], 301);
    EXPECT_EQ(packets[4], static_cast<int32_t>(0xEEEEEEEE)) << "nothing written past the packets";
    // Reading removes packets from the context's queue, so a second call finds none.
    EXPECT_EQ(get_(context, 3, packets), 0);
}

}  // namespace
