// The monitor EDID lookup on Windows, run under Wine: the core's EnumMonitors over the real
// SetupAPI and registry. Wine lists its monitors as Monitor-class devices; under Xvfb there is
// one ("Default_Monitor") and its device key has no "EDID" value, so this host first checks
// that the lookup agrees with the registry as it is, then gives the first monitor an EDID base
// block of its own and checks that the lookup reads its name and serial back.
//
// Ends with the line "N passed, M failed"; that line is the result.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "edid_lookup.h"
#include "host_checks.h"

namespace {

// Opens the device key of the index-th present monitor; null when there is none.
HKEY OpenMonitorKey(DWORD index, REGSAM access)
{
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_MONITOR, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return nullptr;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof device;
    HKEY key = nullptr;
    if (SetupDiEnumDeviceInfo(set, index, &device)) {
        key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, access);
        if (key == INVALID_HANDLE_VALUE) key = nullptr;
    }
    SetupDiDestroyDeviceInfoList(set);
    return key;
}

struct MonitorCount {
    int devices = 0;
    int withEdid = 0;
};

MonitorCount CountMonitors()
{
    MonitorCount count;
    for (DWORD index = 0; index < 64; ++index) {
        HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_MONITOR, nullptr, nullptr, DIGCF_PRESENT);
        if (set == INVALID_HANDLE_VALUE) break;
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof device;
        const bool present = SetupDiEnumDeviceInfo(set, index, &device) != 0;
        SetupDiDestroyDeviceInfoList(set);
        if (!present) break;
        ++count.devices;
        HKEY key = OpenMonitorKey(index, KEY_READ);
        if (key == nullptr) continue;
        DWORD bytes = 0;
        if (RegQueryValueExA(key, "EDID", nullptr, nullptr, nullptr, &bytes) == ERROR_SUCCESS) ++count.withEdid;
        RegCloseKey(key);
    }
    return count;
}

void PutDescriptor(unsigned char* edid, int offset, unsigned char tag, const char* text)
{
    unsigned char* descriptor = edid + offset;
    std::memset(descriptor, 0, 18);
    descriptor[3] = tag;
    std::memset(descriptor + 5, 0x20, 13);
    const size_t length = std::strlen(text);
    std::memcpy(descriptor + 5, text, length);
    if (length < 13) descriptor[5 + length] = 0x0A;
}

// A base block with the serial in the second descriptor and the name in the fourth.
void BuildEdid(unsigned char* edid)
{
    static const unsigned char header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memset(edid, 0, 128);
    std::memcpy(edid, header, sizeof header);
    PutDescriptor(edid, 54, 0xFD, "");
    PutDescriptor(edid, 72, 0xFF, "SN-0042");
    PutDescriptor(edid, 90, 0xFE, "not the name");
    PutDescriptor(edid, 108, 0xFC, "DOV TEST");
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i) sum += edid[i];
    edid[127] = static_cast<unsigned char>(0x100 - (sum & 0xFF));
}

}  // namespace

int main()
{
    const MonitorCount wine = CountMonitors();
    std::printf("Wine lists %d monitor device(s), %d with an \"EDID\" value\n", wine.devices, wine.withEdid);
    Check(wine.devices > 0, "Wine lists a Monitor-class device");

    EnumMonitors();
    Check(g_monitorCount == wine.withEdid, "the lookup records every monitor with an EDID value and no other");

    HKEY key = OpenMonitorKey(0, KEY_READ | KEY_SET_VALUE);
    Check(key != nullptr, "the first monitor's device key opens for writing");
    if (key != nullptr) {
        unsigned char edid[128];
        BuildEdid(edid);
        Check(RegSetValueExA(key, "EDID", 0, REG_BINARY, edid, sizeof edid) == ERROR_SUCCESS,
              "an EDID value is written to the first monitor's device key");
        EnumMonitors();
        Check(g_monitorCount == wine.withEdid + (wine.withEdid == 0 ? 1 : 0), "the lookup now records the monitor");
        Check(std::strcmp(g_monitorNames[0], "DOV TEST") == 0, "the monitor's name is read from descriptor 0xFC");
        Check(std::strcmp(g_monitorSerials[0], "SN-0042") == 0, "its serial from descriptor 0xFF");
        Check(std::strcmp(FindMonitorSerial("DOV TEST"), "SN-0042") == 0, "the serial is found by the name");
        Check(std::strcmp(FindMonitorSerial("DOV"), "") == 0, "a partial name finds no serial");
        RegDeleteValueA(key, "EDID");
        RegCloseKey(key);
    }
    return ReportChecks();
}
