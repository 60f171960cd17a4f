// HID interfaces on the simulated machine: enumeration, device paths, opening, attributes,
// capabilities, feature reports and synchronous reads and writes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "machine.h"
#include "win32.h"

namespace {

// A device that records what reaches it and answers from canned data.
class RecordingDevice : public machine::HidHandler {
public:
    bool setFeature(const uint8_t* report, size_t length) override {
        // Copies the bytes, and does so before the accept test, so refused reports are recorded
        // too.
        features.emplace_back(report, report + length);
        return accept;
    }
    bool getFeature(uint8_t* report, size_t length) override {
        // The first byte of the caller's buffer is the report id being requested, so it has to be
        // read before the answer overwrites it.
        asked.push_back(report[0]);
        if (!accept) {
            memset(report, 0xEE, length);  // scribbles: a refused call must not show this
            return false;
        }
        // Copies the shorter of the two lengths; with a short answer the remaining bytes keep what
        // the buffer held.
        for (size_t i = 0; i < length && i < answer.size(); ++i) report[i] = answer[i];
        return true;
    }
    bool writeReport(const uint8_t* report, size_t length) override {
        writes.emplace_back(report, report + length);
        return accept;
    }
    // Hands out at most length bytes. toRead is not consumed, so a second read starts again from
    // its first byte, and got is set only on success.
    bool readReport(uint8_t* report, size_t length, size_t* got) override {
        if (!accept || toRead.empty()) return false;
        size_t n = toRead.size() < length ? toRead.size() : length;
        memcpy(report, toRead.data(), n);
        *got = n;
        return true;
    }
    // One switch for all four calls; tests flip it to make the device refuse.
    bool accept = true;
    // answer serves feature requests and toRead serves input reads. An empty toRead makes a read
    // fail, while an empty answer still succeeds.
    std::vector<uint8_t> answer, toRead;
    std::vector<std::vector<uint8_t>> features, writes;
    std::vector<uint8_t> asked;
};

// Only the values that differ between tests are parameters. The version, usage, input length 10
// and output length 3 are fixed here and expected again in the capability checks. The feature
// length includes the id byte.
machine::HidCollection collection(uint16_t vid, uint16_t pid, uint16_t page, uint16_t feature) {
    machine::HidCollection c;
    c.vendorId = vid;
    c.productId = pid;
    c.versionNumber = 0x0203;
    c.usagePage = page;
    c.usage = 1;
    c.inputReportLength = 10;
    c.outputReportLength = 3;
    c.featureReportLength = feature;
    return c;
}

GUID hidGuid() {
    GUID g;
    HidD_GetHidGuid(&g);
    return g;
}

// The device paths of the present HID interfaces, in enumeration order, read the way a
// Windows program reads them (size query, then a buffer of that size).
std::vector<std::string> enumeratePaths() {
    GUID g = hidGuid();
    HDEVINFO set = SetupDiGetClassDevsA(&g, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    std::vector<std::string> paths;
    // The number of interfaces is not known beforehand, so the index runs until the call fails.
    // Only the no-more-items error counts as a normal end.
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        // The record's size must be filled in before the call, which rejects any other value.
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &g, i, &data)) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
            break;
        }
        DWORD size = 0;
        // The size query is expected to fail: with no buffer it reports the insufficient-buffer
        // error but still stores the number of bytes needed.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        std::vector<char> buffer(size);
        auto detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
        // This is the size of the declared structure, even though the buffer behind it is longer
        // to hold the path.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr));
        paths.push_back(detail->DevicePath);
        // The reported size is exact: the offset of the path, its characters and the terminating
        // zero. sizeof the structure would not do here, since it can include padding.
        EXPECT_EQ(size, offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + paths.back().size() + 1);
    }
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    return paths;
}

// Opens through the device path, as a Windows program would. Access 0 gives a handle good for
// queries but not for reads or writes. The caller closes the handle.
HANDLE open(machine::DeviceId id, DWORD access, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileA(machine::devicePath(id).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

// The simulated machine is shared by all tests in the process, so it is cleared on both sides of
// each one. A reset does not close handles, which the tests do themselves.
class PlatformHid : public ::testing::Test {
protected:
    void SetUp() override { machine::reset(); }
    void TearDown() override { machine::reset(); }
};

TEST_F(PlatformHid, HidGuidIsTheHidInterfaceClass) {
    GUID g = hidGuid();
    EXPECT_EQ(g.Data1, 0x4D1E55B2u);
    EXPECT_EQ(g.Data2, 0xF16F);
    EXPECT_EQ(g.Data3, 0x11CF);
    // The last eight bytes are stored in written order, unlike the three integers before them, and
    // reappear as 88cb-001111000030 at the end of each device path.
    const BYTE tail[8] = {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30};
    EXPECT_EQ(memcmp(g.Data4, tail, 8), 0);
}

TEST_F(PlatformHid, InterfacesEnumerateInAttachOrderWithUniqueWindowsPaths) {
    auto pen = machine::attachHid(collection(0xD0A1, 0x0107, 0x000D, 5), nullptr);
    auto ctrl = machine::attachHid(collection(0xD0A1, 0x0107, 0xFF00, 5), nullptr);
    auto other = machine::attachHid(collection(0xD0A2, 0x0135, 0xFF2C, 9), nullptr);
    // The paths are taken while all three are attached, so they can be compared again after the
    // unplug.
    std::vector<std::string> expected = {machine::devicePath(pen), machine::devicePath(ctrl),
                                         machine::devicePath(other)};
    EXPECT_EQ(enumeratePaths(), expected);
    EXPECT_NE(expected[0], expected[1]);
    // rfind with position 0 is a prefix test. The first two interfaces share vendor and product
    // ids and are told apart by their collection number, col01 and col02.
    EXPECT_EQ(expected[0].rfind("\\\\?\\hid#vid_d0a1&pid_0107&col01#", 0), 0u) << expected[0];
    EXPECT_EQ(expected[1].rfind("\\\\?\\hid#vid_d0a1&pid_0107&col02#", 0), 0u) << expected[1];
    const std::string suffix = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    EXPECT_EQ(expected[2].substr(expected[2].size() - suffix.size()), suffix);

    machine::unplug(ctrl);
    // Removing the middle interface closes the gap in the enumeration, and the others keep their
    // paths.
    EXPECT_EQ(enumeratePaths(), (std::vector<std::string>{expected[0], expected[2]}));
}

TEST_F(PlatformHid, SetIsASnapshotAndOtherClassesAreEmpty) {
    GUID g = hidGuid();
    machine::attachHid(collection(0xD0A1, 0x0107, 0x000D, 5), nullptr);
    HDEVINFO set = SetupDiGetClassDevsA(&g, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    machine::attachHid(collection(0xD0A1, 0x0108, 0x000D, 5), nullptr);  // after the snapshot
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    EXPECT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &g, 0, &data));
    // Index 1 would be the device attached after the set was built; the set still ends after one
    // entry.
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &g, 1, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    SetupDiDestroyDeviceInfoList(set);

    // Without DIGCF_DEVICEINTERFACE, or for another class, the set holds no HID interface.
    for (DWORD flags : {DWORD(DIGCF_PRESENT), DWORD(DIGCF_DEVICEINTERFACE)}) {
        HDEVINFO none = SetupDiGetClassDevsA(&g, nullptr, nullptr, flags);
        // A set without entries is still a valid handle that must be destroyed. Either flag alone
        // yields such an empty set, so callers need both.
        ASSERT_NE(none, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(none, nullptr, &g, 0, &data));
        SetupDiDestroyDeviceInfoList(none);
    }
}

TEST_F(PlatformHid, DetailCallChecksItsRecordSizes) {
    GUID g = hidGuid();
    machine::attachHid(collection(0xD0A1, 0x0107, 0x000D, 5), nullptr);
    HDEVINFO set = SetupDiGetClassDevsA(&g, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    // Off by one byte is enough to be refused, so the check is for equality and not for a minimum.
    data.cbSize = sizeof data + 1;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &g, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &g, 0, &data));

    DWORD size = 0;
    // Called only for the size; its failure is expected and not checked here.
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
    std::vector<char> buffer(size);
    auto detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    // The size field holds the fixed header's size, not the buffer's.
    detail->cbSize = size;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    // The header size is now right and the buffer one byte short, so the error changes from a bad
    // record to a bad length.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size - 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr));
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(PlatformHid, OpeningFailsWithTheRightError) {
    auto pad = machine::attachHid(collection(0xD0A1, 0x0107, 0x000D, 5), nullptr);
    // Kept so that the same path can be tried again once the device is gone.
    std::string path = machine::devicePath(pad);

    HANDLE h = open(pad, GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // CreateFileA signals failure with INVALID_HANDLE_VALUE, not null, so a good handle must
    // differ from both.
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(CloseHandle(h));

    machine::setOpenFails(pad, true);
    // The device is still present here, so the error is access-denied; an unknown or unplugged
    // path gives file-not-found instead.
    EXPECT_EQ(open(pad, GENERIC_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    machine::setOpenFails(pad, false);

    EXPECT_EQ(CreateFileA("\\\\?\\hid#vid_0000&pid_0000#nothing", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    machine::unplug(pad);
    EXPECT_EQ(CreateFileA(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The one successful open was closed, and the failed ones must not have left a handle counted.
    EXPECT_EQ(machine::openHandleCount(pad), 0);
}

TEST_F(PlatformHid, AttributesAndCapsOnAnAttributeOnlyHandle) {
    auto pad = machine::attachHid(collection(0xD0A2, 0x0135, 0xFF2C, 9), nullptr);
    // No read or write access is requested, yet the attribute and capability queries below must
    // work.
    HANDLE h = open(pad, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    HIDD_ATTRIBUTES attributes{};
    // The structure is zeroed, so its Size is 0 and the call refuses to fill it.
    EXPECT_FALSE(HidD_GetAttributes(h, &attributes));  // Size not set
    attributes.Size = sizeof attributes;
    ASSERT_TRUE(HidD_GetAttributes(h, &attributes));
    EXPECT_EQ(attributes.VendorID, 0xD0A2);
    EXPECT_EQ(attributes.ProductID, 0x0135);
    EXPECT_EQ(attributes.VersionNumber, 0x0203);

    PHIDP_PREPARSED_DATA preparsed = nullptr;
    ASSERT_TRUE(HidD_GetPreparsedData(h, &preparsed));
    HIDP_CAPS caps{};
    ASSERT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(caps.UsagePage, 0xFF2C);
    EXPECT_EQ(caps.Usage, 1);
    EXPECT_EQ(caps.InputReportByteLength, 10);
    EXPECT_EQ(caps.OutputReportByteLength, 3);
    EXPECT_EQ(caps.FeatureReportByteLength, 9);
    EXPECT_TRUE(HidD_FreePreparsedData(preparsed));
    // Freed data is recognised: using it returns an error status and freeing it again fails.
    // Whatever is needed from the capabilities must be fetched before the free.
    EXPECT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
    EXPECT_FALSE(HidD_FreePreparsedData(preparsed));

    // Unplugging does not close the handle. Queries on it report a missing device, and only after
    // CloseHandle do they report an invalid handle.
    machine::unplug(pad);
    EXPECT_FALSE(HidD_GetAttributes(h, &attributes));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_FALSE(HidD_GetPreparsedData(h, &preparsed));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(HidD_GetAttributes(h, &attributes));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(PlatformHid, FeatureReportsReachTheDeviceByteForByte) {
    // Ownership is shared with the machine, so the test can still inspect and reconfigure the
    // device after attaching it.
    auto device = std::make_shared<RecordingDevice>();
    device->answer = {0x02, 0x88, 0xA9, 0x00, 0x00};
    auto pad = machine::attachHid(collection(0xD0A1, 0x0107, 0xFF00, 5), device);
    HANDLE h = open(pad, GENERIC_READ | GENERIC_WRITE);

    uint8_t report[5] = {0x02, 0x01, 0x00, 0x00, 0x00};
    ASSERT_TRUE(HidD_SetFeature(h, report, 5));
    ASSERT_EQ(device->features.size(), 1u);
    EXPECT_EQ(device->features[0], std::vector<uint8_t>(report, report + 5));

    // The caller puts the report id in byte 0 before asking; the device sees it there and the
    // reply overwrites the whole buffer.
    uint8_t reply[5] = {0x02, 0, 0, 0, 0};
    ASSERT_TRUE(HidD_GetFeature(h, reply, 5));
    EXPECT_EQ(device->asked, std::vector<uint8_t>{0x02});
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + 5), device->answer);

    // A length other than the collection's feature length fails before the device sees it.
    uint8_t longer[6] = {0x02, 0x01};
    EXPECT_FALSE(HidD_SetFeature(h, longer, 6));
    // One length is above 5 and the other below it; both stay within the six-byte array.
    EXPECT_FALSE(HidD_GetFeature(h, longer, 4));
    EXPECT_EQ(device->features.size(), 1u);

    // A refused exchange fails and leaves the caller's buffer alone.
    device->accept = false;
    uint8_t kept[5] = {0x02, 0x11, 0x22, 0x33, 0x44};
    EXPECT_FALSE(HidD_SetFeature(h, report, 5));
    EXPECT_FALSE(HidD_GetFeature(h, kept, 5));
    // The device filled its buffer with 0xEE before refusing. Seeing 0x11 and 0x44 here shows that
    // the reply reaches the caller only once the device has accepted.
    EXPECT_EQ(kept[1], 0x11);
    EXPECT_EQ(kept[4], 0x44);

    // Accepting again, so the failure below can only come from the unplug.
    device->accept = true;
    machine::unplug(pad);
    EXPECT_FALSE(HidD_SetFeature(h, report, 5));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    CloseHandle(h);
}

TEST_F(PlatformHid, SynchronousReadsAndWritesGoToTheDevice) {
    auto device = std::make_shared<RecordingDevice>();
    auto pad = machine::attachHid(collection(0xD0A1, 0x0107, 0xFF00, 5), device);
    HANDLE h = open(pad, GENERIC_READ | GENERIC_WRITE);

    const uint8_t command[3] = {0x03, 0xA1, 0x00};
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, command, 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    ASSERT_EQ(device->writes.size(), 1u);
    EXPECT_EQ(device->writes[0], std::vector<uint8_t>(command, command + 3));

    device->toRead = {0x04, 0x90, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
    uint8_t buffer[12] = {};
    DWORD got = 99;
    ASSERT_TRUE(ReadFile(h, buffer, 10, &got, nullptr));
    EXPECT_EQ(got, 10u);  // never more than asked for
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 12),
              (std::vector<uint8_t>{0x04, 0x90, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0, 0}));

    // A buffer shorter than the input report is refused before the device is asked.
    EXPECT_FALSE(ReadFile(h, buffer, 4, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));

    device->toRead.clear();  // nothing to say: the read fails instead of hanging
    EXPECT_FALSE(ReadFile(h, buffer, 10, &got, nullptr));
    EXPECT_EQ(got, 0u);
    device->accept = false;
    EXPECT_FALSE(WriteFile(h, command, 3, &written, nullptr));
    CloseHandle(h);

    // Access rights as asked for at the open.
    HANDLE attributesOnly = open(pad, 0);
    device->accept = true;
    EXPECT_FALSE(WriteFile(attributesOnly, command, 3, &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(ReadFile(attributesOnly, buffer, 10, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(attributesOnly);
}

TEST_F(PlatformHid, HandlesAreCountedPerInterfaceAndResetDetachesDevices) {
    auto device = std::make_shared<RecordingDevice>();
    auto pad = machine::attachHid(collection(0xD0A1, 0x0107, 0xFF00, 5), device);
    // Counts are compared with this baseline because the total spans the whole process and might
    // not start at zero.
    int before = machine::openHandleCount();
    HANDLE a = open(pad, GENERIC_READ);
    HANDLE b = open(pad, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(machine::openHandleCount(pad), 2);
    EXPECT_EQ(machine::openHandleCount(), before + 2);

    machine::reset();
    EXPECT_TRUE(enumeratePaths().empty());
    // One reference is left, the test's own.
    EXPECT_EQ(device.use_count(), 1);  // the machine no longer holds the device
    // The handles stay handles, but reach no device.
    uint8_t report[5] = {0x02};
    EXPECT_FALSE(HidD_SetFeature(a, report, 5));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_TRUE(CloseHandle(b));
    // A second close must fail without lowering the count again, which the comparison with the
    // baseline confirms.
    EXPECT_FALSE(CloseHandle(b));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(machine::openHandleCount(), before);
    // The recorder stores even refused reports, so an empty list means that the call on the
    // detached handle never got to the device.
    EXPECT_TRUE(device->features.empty());

    // Ids are never reused after a reset.
    auto again = machine::attachHid(collection(0xD0A1, 0x0107, 0xFF00, 5), nullptr);
    // Ids keep growing across resets, so an id held from before can never name a newly attached
    // device.
    EXPECT_GT(again, pad);
}

TEST_F(PlatformHid, PathsOpenWithoutRegardToCase) {
    auto pad = machine::attachHid(collection(0xD0A1, 0x0107, 0x000D, 5), nullptr);
    machine::attachHid(collection(0xD0A1, 0x0107, 0xFF00, 5), nullptr);
    std::string upper = machine::devicePath(pad);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    HANDLE h = CreateFileA(upper.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(machine::openHandleCount(pad), 1);  // the interface of that path, not another one
    CloseHandle(h);
}

TEST_F(PlatformHid, SetKeepsAnInterfaceUnpluggedAfterItWasBuiltButItNoLongerOpens) {
    GUID g = hidGuid();
    auto first = machine::attachHid(collection(0xD0A1, 0x0107, 0x000D, 5), nullptr);
    auto second = machine::attachHid(collection(0xD0A1, 0x0108, 0x000D, 5), nullptr);
    HDEVINFO before = SetupDiGetClassDevsA(&g, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    HDEVINFO alsoBefore = SetupDiGetClassDevsA(&g, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    const std::string path = machine::devicePath(first);
    machine::unplug(first);

    for (HDEVINFO set : {before, alsoBefore}) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &g, 0, &data));
        char buffer[256];
        auto detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer, nullptr, nullptr));
        EXPECT_EQ(path, detail->DevicePath);
        EXPECT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &g, 1, &data));
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &g, 2, &data));
        SetupDiDestroyDeviceInfoList(set);
    }
    EXPECT_EQ(CreateFileA(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(enumeratePaths(), std::vector<std::string>{machine::devicePath(second)});
}

TEST_F(PlatformHid, PlatformCallsAreCountedByNameAndResetStartsAgain) {
    GUID g = hidGuid();
    machine::attachHid(collection(0xD0A1, 0x0107, 0x000D, 5), nullptr);
    machine::resetPlatformCalls();
    HidD_GetHidGuid(&g);
    HDEVINFO set = SetupDiGetClassDevsA(&g, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    SetupDiEnumDeviceInterfaces(set, nullptr, &g, 0, &data);
    SetupDiEnumDeviceInterfaces(set, nullptr, &g, 1, &data);  // past the end: a call all the same
    SetupDiDestroyDeviceInfoList(set);
    EXPECT_FALSE(CloseHandle(set));  // refused, and counted
    const std::map<std::string, long> expected = {
        {"HidD_GetHidGuid", 1},
        {"SetupDiGetClassDevsA", 1},
        {"SetupDiEnumDeviceInterfaces", 2},
        {"SetupDiDestroyDeviceInfoList", 1},
        {"CloseHandle", 1},
    };
    EXPECT_EQ(machine::platformCalls(), expected);
    EXPECT_EQ(machine::platformCallTotal(), 6);

    machine::reset();
    EXPECT_TRUE(machine::platformCalls().empty());
    EXPECT_EQ(machine::platformCallTotal(), 0);
}

}  // namespace
