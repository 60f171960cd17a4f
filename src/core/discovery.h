// Finding the pad among the HID interfaces, and the control channel (feature reports).
#ifndef DOV_CORE_DISCOVERY_H
#define DOV_CORE_DISCOVERY_H

#include <string>

#include "win32.h"

extern int g_inputReportLength;
extern std::string g_devicePath;
extern HANDLE g_probeHandle;
extern int g_statusRead;
extern HANDLE g_ctrlHandle;
extern HANDLE g_ctrlProbeHandle;
extern int g_featureReportLength;

constexpr int REPORT_MODE_ID2 = 1;
constexpr int REPORT_MODE_ID16 = 2;

// 0 when a supported pad was found (its row becomes the current model), 1 when not.
int GetDeviceStatus(int forOpen);
int IsModelEncrypted();
int IsLegacyModel();
// null: no interface at index; INVALID_HANDLE_VALUE: it exists but cannot be opened;
// otherwise an open handle (read and write, synchronous) that the caller closes.
HANDLE OpenHidInterface(const GUID* hidGuid, int index);

int ReadFromUSB4(const unsigned char* hostReport, unsigned char* reply);
int OpenControlChannel();
int IsControlCollection(HANDLE handle);
void CloseControlChannel();
int GetMaxXY(int* maxX, int* maxY);
int GetMaxPressure(int* maxPressure);
int SetReportMode(int mode);
int SetEncryptionType(int type);
int GetEncryptionType(unsigned char* type);

#endif
