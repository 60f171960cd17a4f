// The EDID monitor name and serial number of every present monitor, read from each monitor's
// "EDID" registry value, and the lookup of a serial by monitor name.
#ifndef DOV_CORE_EDID_LOOKUP_H
#define DOV_CORE_EDID_LOOKUP_H

#include "win32.h"

constexpr int MAX_EDID_MONITORS = 16;
constexpr int MONITOR_TEXT_SLOT = 16;
constexpr int EDID_TEXT_LENGTH = 13;
constexpr DWORD EDID_VALUE_NAME_CHARS = 128;
constexpr DWORD EDID_VALUE_DATA_BYTES = 1024;

constexpr unsigned char EDID_TAG_MONITOR_NAME = 0xFC;
constexpr unsigned char EDID_TAG_MONITOR_SERIAL = 0xFF;

// Slot i of both tables belongs to the i-th monitor with an "EDID" value; zero-terminated texts.
extern char g_monitorNames[MAX_EDID_MONITORS][MONITOR_TEXT_SLOT];
extern char g_monitorSerials[MAX_EDID_MONITORS][MONITOR_TEXT_SLOT];
extern int g_monitorCount;
extern char g_monitorSerialResult[MONITOR_TEXT_SLOT];

// Rebuilds the tables from the present monitors.
void EnumMonitors();
// The serial of the first monitor whose name is exactly name, else an empty text; never null.
const char* FindMonitorSerial(const char* name);

void ReadMonitorEdids();
// Records one monitor from the key's "EDID" value; true when recorded.
bool ReadEdidValue(HKEY key);
// Fills slot g_monitorCount of both tables from the four descriptors of a base block.
void ParseEdidDescriptors(const unsigned char* edid);

#endif
