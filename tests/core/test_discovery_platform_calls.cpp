// The platform calls that discovery and the control channel make, counted by the simulated
// machine: the status walk reads and opens every interface up to the first match and no
// further, and a control exchange builds one device information set for every index it tries.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "discovery.h"
#include "helpers/core_fixture.h"
#include "machine.h"
#include "other_devices.h"
#include "pad.h"

namespace {

using Calls = std::map<std::string, long>;

class DiscoveryPlatformCalls : public dov_test::CoreTest, public ::testing::WithParamInterface<int> {
protected:
    // `others` interfaces of a vendor that no model row names, then a plain pad: its pen
    // collection, which also qualifies as the control collection, then its control collection.
    void attachBehindOthers(int others)
    {
        emu::attachOtherDevices(others);
        pad_ = std::make_unique<emu::Pad>(emu::PadConfig::forRow(7));
        pad_->attach();
    }

    std::unique_ptr<emu::Pad> pad_;
};

TEST_P(DiscoveryPlatformCalls, StatusWalkReadsEveryInterfaceUpToTheMatchOnce)
{
    const long n = GetParam();
    attachBehindOthers(GetParam());
    g_statusRead = 1;  // maxima known: the walk alone
    machine::resetPlatformCalls();

    ASSERT_EQ(GetDeviceStatus(0), 0);
    const long read = n + 1;  // the others, then the pad's pen collection
    const Calls expected = {
        {"HidD_GetHidGuid", 1},
        {"SetupDiGetClassDevsA", 1},
        {"SetupDiEnumDeviceInterfaces", read},
        {"SetupDiGetDeviceInterfaceDetailA", 2 * read},
        {"CreateFileA", read},
        {"HidD_GetAttributes", read},
        {"HidD_GetPreparsedData", read},
        {"HidP_GetCaps", read},
        {"HidD_FreePreparsedData", read},
        {"CloseHandle", read},
        {"SetupDiDestroyDeviceInfoList", 1},
    };
    EXPECT_EQ(machine::platformCalls(), expected);
}

TEST_P(DiscoveryPlatformCalls, ControlExchangeBuildsASetForEveryIndexItTries)
{
    const long n = GetParam();
    attachBehindOthers(GetParam());
    machine::resetPlatformCalls();

    ASSERT_EQ(SetReportMode(REPORT_MODE_ID2), 1);
    const long tried = n + 1;  // the others are refused by vendor; the pen collection qualifies
    const Calls expected = {
        {"HidD_GetHidGuid", 1},
        {"SetupDiGetClassDevsA", tried},
        {"SetupDiEnumDeviceInterfaces", tried},
        {"SetupDiGetDeviceInterfaceDetailA", 2 * tried},
        {"CreateFileA", tried},
        {"SetupDiDestroyDeviceInfoList", tried},
        {"HidD_GetAttributes", tried},
        {"HidD_GetPreparsedData", 1},
        {"HidP_GetCaps", 1},
        {"HidD_FreePreparsedData", 1},
        {"HidD_SetFeature", 1},
        {"HidD_GetFeature", 1},
        {"CloseHandle", tried},  // each refused candidate, then the channel after the exchange
    };
    EXPECT_EQ(machine::platformCalls(), expected);
    EXPECT_EQ(machine::openHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(OthersInFront, DiscoveryPlatformCalls, ::testing::Values(0, 1, 7),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "Others";
                         });

}  // namespace
