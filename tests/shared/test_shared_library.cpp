// The shared library as a host loads it: the loader's entry-routine call and the Wintab window
// class that is registered on the module's instance.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "dov_uruza.h"
#include "machine.h"
#include "pad.h"
#include "wintab_driver.h"

namespace {

HINSTANCE LibraryBase()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&openDevice), &info) == 0) return nullptr;
    return static_cast<HINSTANCE>(info.dli_fbase);
}

TEST(SharedLibrary, TheLoaderRecordsTheModuleInstanceThatTheWindowClassUses)
{
    char folder[] = "/tmp/dov_shared_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    machine::reset();
    machine::setDriveC(folder);

    emu::Pad pad(emu::PadConfig::forRow(7));
    pad.attach();
    emulator::WintabDriver driver;
    driver.install();

    ASSERT_EQ(WTopenDevice(0), 0);
    WNDCLASSA record{};
    bool hasMenu = true;
    ASSERT_TRUE(machine::registeredClass("ReceivePacket", &record, &hasMenu));
    ASSERT_NE(LibraryBase(), nullptr);
    EXPECT_EQ(record.hInstance, LibraryBase());
    EXPECT_EQ(WTcloseDevice(), 0);
    std::filesystem::remove_all(folder);
}

}  // namespace
