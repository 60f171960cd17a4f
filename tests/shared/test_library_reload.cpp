// The shared library unloaded and loaded again while the simulated machine stays loaded, as a
// host does with dlopen/dlclose (LoadLibrary/FreeLibrary on Windows): the machine keeps its
// window classes and windows across the reload, so whatever the library leaves behind there
// meets the library loaded again, or a message to a window whose procedure is gone.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dov_uruza.h"
#include "helpers/eventually.h"
#include "machine.h"
#include "pad.h"
#include "wintab_driver.h"

namespace {

using emulator::WintabDriver;

// The Wintab exports of one loaded copy of the library.
struct Library {
    void* handle = nullptr;
    int(DOV_STDCALL* wtOpen)(int) = nullptr;
    int(DOV_CDECL* wtClose)(void) = nullptr;
    int(DOV_STDCALL* wtGetPackets)(PenPacket*) = nullptr;

    bool load()
    {
        handle = dlopen(DOV_URUZA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return false;
        wtOpen = reinterpret_cast<decltype(wtOpen)>(dlsym(handle, "WTopenDevice"));
        wtClose = reinterpret_cast<decltype(wtClose)>(dlsym(handle, "WTcloseDevice"));
        wtGetPackets = reinterpret_cast<decltype(wtGetPackets)>(dlsym(handle, "WTgetPackets"));
        return wtOpen != nullptr && wtClose != nullptr && wtGetPackets != nullptr;
    }
    // True when the library is gone from the process, not merely released once.
    bool unload()
    {
        if (handle != nullptr && dlclose(handle) != 0) return false;
        handle = nullptr;
        return dlopen(DOV_URUZA_LIBRARY, RTLD_NOW | RTLD_NOLOAD) == nullptr;
    }
};

// Up to 5 s, for the bridge's thread to have left the library's code.
bool NoThreadRuns()
{
    return dov_test::eventually([] { return machine::runningThreadCount() == 0; }, 5000);
}

class LibraryReload : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/dov_reload_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        machine::reset();
        machine::setDriveC(folder_);
        pad_ = std::make_unique<emu::Pad>(emu::PadConfig::forRow(7));
        pad_->attach();
        driver_.install();
    }
    void TearDown() override
    {
        if (library_.handle != nullptr) {
            library_.wtClose();
            NoThreadRuns();
            dlclose(library_.handle);
        }
        std::filesystem::remove_all(folder_);
    }

    // One full Wintab cycle with a packet through the loaded copy.
    void RunCycle(int x)
    {
        ASSERT_EQ(library_.wtOpen(0), 0);
        ASSERT_TRUE(driver_.queueSample({0, x, 2 * x, 3}));
        PenPacket packet = {};
        ASSERT_EQ(library_.wtGetPackets(&packet), 1);
        EXPECT_EQ(packet.x, x);
        EXPECT_EQ(packet.y, 2 * x);
        ASSERT_EQ(library_.wtClose(), 0);
        ASSERT_TRUE(NoThreadRuns());
    }

    std::string folder_;
    std::unique_ptr<emu::Pad> pad_;
    WintabDriver driver_;
    Library library_;
};

TEST_F(LibraryReload, ALibraryLoadedAgainRegistersItsWindowClassAnewAndWorks)
{
    testing::internal::CaptureStderr();
    for (int load = 1; load <= 3; ++load) {
        ASSERT_TRUE(library_.load()) << dlerror();
        RunCycle(100 * load);
        ASSERT_TRUE(library_.unload()) << "load " << load << ": the library stays mapped";
        EXPECT_FALSE(machine::registeredClass("ReceivePacket", nullptr, nullptr))
            << "load " << load << ": the unloaded library left its class behind";
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no registration error box";
}

// The unload's entry call unregisters a class that no close did: here the bridge's window was
// closed by a message instead of WTcloseDevice, which the host never called.
TEST_F(LibraryReload, UnloadingUnregistersTheClassEvenWhenNoCloseDidSo)
{
    ASSERT_TRUE(library_.load()) << dlerror();
    driver_.setOpenRefused(true);
    EXPECT_EQ(library_.wtOpen(0), 1);
    ASSERT_TRUE(machine::registeredClass("ReceivePacket", nullptr, nullptr));
    ASSERT_FALSE(driver_.opens().empty());
    const HWND window = driver_.opens().back().window;
    // The window ends by a message of its own, not by WTcloseDevice, and takes its thread along.
    SendMessageA(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(NoThreadRuns());
    ASSERT_TRUE(library_.unload());
    EXPECT_FALSE(machine::registeredClass("ReceivePacket", nullptr, nullptr));

    driver_.setOpenRefused(false);
    ASSERT_TRUE(library_.load()) << dlerror();
    RunCycle(7);
}

// After a Wintab open that got no context, the close ends the bridge's window too: a message to it
// after the library is unloaded finds no window instead of a procedure that is no longer mapped.
TEST_F(LibraryReload, AfterACloseWithoutContextNoWindowOutlivesTheLibrary)
{
    ASSERT_TRUE(library_.load()) << dlerror();
    driver_.setOpenRefused(true);
    EXPECT_EQ(library_.wtOpen(0), 1);
    ASSERT_FALSE(driver_.opens().empty());
    const HWND window = driver_.opens().back().window;
    ASSERT_NE(window, nullptr);

    EXPECT_EQ(library_.wtClose(), 0) << "the thread has ended";
    EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0)) << "the window is gone with the close";
    ASSERT_TRUE(NoThreadRuns());
    ASSERT_TRUE(library_.unload());

    EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0));
    EXPECT_EQ(SendMessageA(window, WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(machine::moduleRefCount(WintabDriver::MODULE_NAME), 0)
        << "wintab32.dll is released with the window";

    driver_.setOpenRefused(false);
    ASSERT_TRUE(library_.load()) << dlerror();
    RunCycle(9);
}

}  // namespace
