// Monitors and their device keys: the monitor class list, SetupDiOpenDevRegKey and the value
// walk of RegEnumValueA with its capacities.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine.h"
#include "win32.h"

namespace {

// SetupDiOpenDevRegKey reports failure with INVALID_HANDLE_VALUE, not with null. A null key in
// these tests means instead that openKey found no device at the index.
const HKEY kFailedKey = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);

// A test keeps its list in set and its key in key, and TearDown releases both, also after a failed
// ASSERT. A test that closes one itself has to null or replace the member, or it would be released
// twice.
class PlatformRegistry : public ::testing::Test {
protected:
    void SetUp() override { machine::reset(); }
    void TearDown() override {
        if (key && key != kFailedKey) RegCloseKey(key);
        if (set && set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set);
        machine::reset();
    }

    HDEVINFO monitorList() {
        return SetupDiGetClassDevsA(&GUID_DEVCLASS_MONITOR, nullptr, nullptr, DIGCF_PRESENT);
    }

    // The key of the monitor at index in a fresh list.
    HKEY openKey(DWORD index) {
        // The list must outlive this call because the device data is used together with it, so it
        // stays in the fixture. The old value is overwritten without being destroyed: a test that
        // calls openKey twice destroys the first list in between.
        set = monitorList();
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(set, index, &device)) return nullptr;
        return SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    }

    HDEVINFO set = nullptr;
    HKEY key = nullptr;
};

std::vector<uint8_t> bytes(size_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }

TEST_F(PlatformRegistry, MonitorsEnumerateInAttachOrder) {
    // Each EDID is filled with a byte of its own, 1 and then 2, so data[0] == i + 1 shows that the
    // key at index i belongs to the monitor attached at that place.
    machine::attachMonitor({{"EDID", REG_BINARY, bytes(128, 1)}});
    machine::attachMonitor({{"EDID", REG_BINARY, bytes(128, 2)}});
    set = monitorList();
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    for (DWORD i = 0; i < 2; ++i) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        ASSERT_TRUE(SetupDiEnumDeviceInfo(set, i, &device));
        HKEY k = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        ASSERT_NE(k, kFailedKey);
        char name[128];
        DWORD nameChars = sizeof name, type = 0, dataBytes = 1024;
        uint8_t data[1024];
        ASSERT_EQ(RegEnumValueA(k, 0, name, &nameChars, nullptr, &type, data, &dataBytes), ERROR_SUCCESS);
        EXPECT_EQ(data[0], i + 1);
        EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    }
    // Two monitors give indexes 0 and 1, so index 2 is the first past the end.
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 2, &device));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    // With cbSize 0 even the valid index 0 is refused, and with a different error than the end of
    // the list gives.
    device.cbSize = 0;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &device));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
}

TEST_F(PlatformRegistry, ValueWalkReportsCapacitiesAsWindowsDoes) {
    // Against a 128 byte name buffer and a 1024 byte data buffer, the first and last values fit,
    // the second fails on its name and the third on its data.
    machine::attachMonitor({{"Short", REG_DWORD, {1, 0, 0, 0}},
                            {std::string(130, 'N'), REG_BINARY, bytes(4, 9)},
                            {"Big", REG_BINARY, bytes(2000, 7)},
                            {"EDID", REG_BINARY, bytes(256, 0xAB)}});
    key = openKey(0);
    ASSERT_NE(key, kFailedKey);
    char name[128];
    uint8_t data[1024];
    struct Case {
        DWORD index;
        LSTATUS status;
        DWORD nameCharsOut;  // what the name capacity reads afterwards
        DWORD dataBytesOut;
    } cases[] = {
        {0, ERROR_SUCCESS, 5, 4},
        {1, ERROR_MORE_DATA, 128, 1024},  // name of 130 characters does not fit
        {2, ERROR_MORE_DATA, 3, 2000},    // data does not fit: the size needed comes back
        {3, ERROR_SUCCESS, 4, 256},
        {4, ERROR_NO_MORE_ITEMS, 128, 1024},
    };
    // The capacities are filled in again on each pass because the call overwrites them. A name
    // that does not fit leaves both as passed in (128 and 1024), while data that does not fit
    // still gives the name's length, 3, and the 2000 bytes needed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        DWORD nameChars = sizeof name, dataBytes = sizeof data, type = 99;
        EXPECT_EQ(RegEnumValueA(key, c.index, name, &nameChars, nullptr, &type, data, &dataBytes), c.status);
        EXPECT_EQ(nameChars, c.nameCharsOut);
        EXPECT_EQ(dataBytes, c.dataBytesOut);
    }
    // The loop ended on the index past the last value, so the contents are checked on a new
    // successful read.
    DWORD nameChars = sizeof name, dataBytes = sizeof data, type = 0;
    ASSERT_EQ(RegEnumValueA(key, 3, name, &nameChars, nullptr, &type, data, &dataBytes), ERROR_SUCCESS);
    EXPECT_STREQ(name, "EDID");
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(data[255], 0xAB);
}

TEST_F(PlatformRegistry, NameCapacityCountsTheTerminator) {
    machine::attachMonitor({{"EDID", REG_BINARY, bytes(8, 1)}});
    key = openKey(0);
    char name[8];
    uint8_t data[8];
    // "EDID" takes four characters and a terminator: a capacity of 4 fails, 5 succeeds, and the
    // count that comes back is 4, without the terminator. dataBytes needs no refill in between,
    // since a name that does not fit leaves it alone.
    DWORD nameChars = 4, dataBytes = sizeof data;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameChars, nullptr, nullptr, data, &dataBytes), ERROR_MORE_DATA);
    nameChars = 5;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameChars, nullptr, nullptr, data, &dataBytes), ERROR_SUCCESS);
    EXPECT_EQ(nameChars, 4u);
    // Without a data buffer the size alone comes back.
    nameChars = 5;
    dataBytes = 0;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameChars, nullptr, nullptr, nullptr, &dataBytes), ERROR_SUCCESS);
    EXPECT_EQ(dataBytes, 8u);
}

TEST_F(PlatformRegistry, FailureSwitches) {
    int first = machine::attachMonitor({{"EDID", REG_BINARY, bytes(8, 1)}});
    machine::attachMonitor({{"EDID", REG_BINARY, bytes(8, 2)}});
    // The switch applies to the one monitor whose id is given, so index 1 must still open
    // afterwards.
    machine::setMonitorKeyFails(first, true);
    key = openKey(0);
    EXPECT_EQ(key, kFailedKey);
    SetupDiDestroyDeviceInfoList(set);
    key = openKey(1);
    EXPECT_NE(key, kFailedKey);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // A second close of the same key is refused. The member is nulled next so that TearDown does
    // not try a third.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    key = nullptr;
    SetupDiDestroyDeviceInfoList(set);
    set = nullptr;

    machine::setMonitorListFails(true);
    EXPECT_EQ(monitorList(), INVALID_HANDLE_VALUE);
    machine::setMonitorListFails(false);
    set = monitorList();
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
}

TEST_F(PlatformRegistry, HidSetsHaveNoMonitorKeysAndMonitorsNoInterfaces) {
    machine::attachMonitor({{"EDID", REG_BINARY, bytes(8, 1)}});
    GUID hid;
    HidD_GetHidGuid(&hid);
    set = monitorList();
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    // A monitor list holds devices but no interfaces. The HID list below is the reverse case: its
    // device enumerates, yet it has no key to open.
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &hid, 0, &iface));
    SetupDiDestroyDeviceInfoList(set);

    machine::HidCollection c;
    c.vendorId = 0xD0A1;
    machine::attachHid(c, nullptr);
    set = SetupDiGetClassDevsA(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
    EXPECT_EQ(SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ), kFailedKey);
}

TEST_F(PlatformRegistry, ResetDetachesMonitorsButKeysStayClosable) {
    machine::attachMonitor({{"EDID", REG_BINARY, bytes(8, 1)}});
    key = openKey(0);
    ASSERT_NE(key, kFailedKey);
    // The reset comes while the key is open: the handle stays valid and can be closed, but its
    // values are gone, so even index 0 is past the end.
    machine::reset();
    char name[16];
    DWORD nameChars = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameChars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    key = nullptr;
    SetupDiDestroyDeviceInfoList(set);
    set = monitorList();
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &device));
}

}  // namespace
