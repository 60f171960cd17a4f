// Monitor EDID lookup: name (descriptor 0xFC) and serial number (descriptor 0xFF) of each
// monitor, from the "EDID" value of its device key. Nothing here is logged or reported:
// whatever cannot be read leaves no entry.
// The monitor device class GUID is defined here, its only user.
#define DOV_PLATFORM_DEFINE_GUIDS
#include "edid_lookup.h"

#include <cstring>

char g_monitorNames[MAX_EDID_MONITORS][MONITOR_TEXT_SLOT];
char g_monitorSerials[MAX_EDID_MONITORS][MONITOR_TEXT_SLOT];
int g_monitorCount = 0;
char g_monitorSerialResult[MONITOR_TEXT_SLOT];

namespace {

const int kDescriptorOffsets[] = {54, 72, 90, 108};
const char kNoSerial[] = "";

// A registry that fails every further index with an error other than the two expected ones
// would otherwise keep the value walk going; a key holds far fewer values than this.
constexpr int kUnexpectedErrorLimit = 16;

char g_valueName[EDID_VALUE_NAME_CHARS];
unsigned char g_valueData[EDID_VALUE_DATA_BYTES];

bool IsTextEnd(unsigned char byte) { return byte == 0x0A || byte == 0x0D || byte == 0x00; }

// Copies the descriptor's text over the start of the slot; the slot's zero fill ends it.
void CopyDescriptorText(char* slot, const unsigned char* text) {
    for (int i = 0; i < EDID_TEXT_LENGTH && !IsTextEnd(text[i]); ++i) {
        slot[i] = static_cast<char>(text[i]);
    }
}

}  // namespace

void EnumMonitors() {
    g_monitorCount = 0;
    ReadMonitorEdids();
}

void ReadMonitorEdids() {
    HDEVINFO monitors = SetupDiGetClassDevsA(&GUID_DEVCLASS_MONITOR, nullptr, nullptr, DIGCF_PRESENT);
    if (monitors == INVALID_HANDLE_VALUE) return;
    for (DWORD member = 0; g_monitorCount < MAX_EDID_MONITORS; ++member) {
        SP_DEVINFO_DATA device;
        std::memset(&device, 0, sizeof device);
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(monitors, member, &device)) break;
        HKEY key = SetupDiOpenDevRegKey(monitors, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == nullptr || key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) continue;
        ReadEdidValue(key);
        RegCloseKey(key);
    }
    SetupDiDestroyDeviceInfoList(monitors);
}

bool ReadEdidValue(HKEY key) {
    int unexpectedInARow = 0;
    for (DWORD index = 0; unexpectedInARow < kUnexpectedErrorLimit; ++index) {
        // Both capacities are overwritten by every call; a value shorter than a base block
        // must not show the bytes of an earlier value, so the data starts cleared.
        DWORD nameChars = EDID_VALUE_NAME_CHARS;
        DWORD dataBytes = EDID_VALUE_DATA_BYTES;
        DWORD type = 0;
        std::memset(g_valueName, 0, sizeof g_valueName);
        std::memset(g_valueData, 0, sizeof g_valueData);
        const LSTATUS status = RegEnumValueA(key, index, g_valueName, &nameChars, nullptr, &type,
                                             g_valueData, &dataBytes);
        if (status == ERROR_SUCCESS) {
            unexpectedInARow = 0;
            if (std::strcmp(g_valueName, "EDID") == 0) {
                ParseEdidDescriptors(g_valueData);
                ++g_monitorCount;
                return true;
            }
        } else if (status == ERROR_NO_MORE_ITEMS) {
            return false;
        } else if (status == ERROR_MORE_DATA) {
            unexpectedInARow = 0;
        } else {
            ++unexpectedInARow;
        }
    }
    return false;
}

void ParseEdidDescriptors(const unsigned char* edid) {
    char* name = g_monitorNames[g_monitorCount];
    char* serial = g_monitorSerials[g_monitorCount];
    std::memset(name, 0, MONITOR_TEXT_SLOT);
    std::memset(serial, 0, MONITOR_TEXT_SLOT);
    for (int offset : kDescriptorOffsets) {
        const unsigned char tag = edid[offset + 3];
        if (tag == EDID_TAG_MONITOR_NAME) CopyDescriptorText(name, edid + offset + 5);
        if (tag == EDID_TAG_MONITOR_SERIAL) CopyDescriptorText(serial, edid + offset + 5);
    }
}

const char* FindMonitorSerial(const char* name) {
    for (int i = 0; i < g_monitorCount; ++i) {
        if (std::strcmp(g_monitorNames[i], name) == 0) {
            std::memcpy(g_monitorSerialResult, g_monitorSerials[i], MONITOR_TEXT_SLOT);
            return g_monitorSerialResult;
        }
    }
    return kNoSerial;
}
