// Finding the pad among the HID interfaces, and the control channel (feature reports).
#ifndef DOV_CORE_DISCOVERY_H
#define DOV_CORE_DISCOVERY_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "win32.h"

// The exports that walk the HID interfaces or use the control and data channels (openDevice,
// closeDevice, getDeviceInfo, getEncryptType, setEncryptType and WTopenDevice's status call)
// share the probe and channel handles and their buffers, so they take turns under this lock.
// getPackets never takes it: closeDevice, which holds it, must always be able to release a
// waiting reader.
extern std::mutex g_channelLock;

// Set by every match, also by a status call while getPackets reads it on another thread.
extern std::atomic<int> g_inputReportLength;
extern std::string g_devicePath;
extern HANDLE g_probeHandle;
extern int g_statusRead;
extern HANDLE g_ctrlHandle;
extern HANDLE g_ctrlProbeHandle;
extern int g_featureReportLength;

constexpr int REPORT_MODE_ID2 = 1;
constexpr int REPORT_MODE_ID16 = 2;

// Control reports are never shorter than this, whatever length the pad declares.
constexpr int CTRL_MIN_REPORT_SIZE = 5;

constexpr unsigned char CTRL_GET_MAX_XY = 0x01;
constexpr unsigned char CTRL_GET_MAX_PRESSURE = 0x08;
constexpr unsigned char CTRL_SET_REPORT_MODE = 0x10;
constexpr unsigned char CTRL_SET_ENCRYPTION_TYPE = 0x83;
constexpr unsigned char CTRL_GET_ENCRYPTION_TYPE = 0x86;

// 0 when a supported pad was found (its row becomes the current model), 1 when not.
int GetDeviceStatus(int forOpen);
int IsModelEncrypted();
int IsLegacyModel();
// null: no interface at index; INVALID_HANDLE_VALUE: it exists but cannot be opened;
// otherwise an open handle (read and write, synchronous) that the caller closes.
HANDLE OpenHidInterface(const GUID* hidGuid, int index);

// One control exchange. The control collection's report length is known only once it is open,
// so both buffers are resized to it here (never below CTRL_MIN_REPORT_SIZE bytes, new bytes
// zero); the first g_featureReportLength bytes are sent and received.
int ReadFromUSB4(std::vector<unsigned char>& hostReport, std::vector<unsigned char>& reply);
int OpenControlChannel();
int IsControlCollection(HANDLE handle);
void CloseControlChannel();
int GetMaxXY(int* maxX, int* maxY);
int GetMaxPressure(int* maxPressure);
int SetReportMode(int mode);
int SetEncryptionType(int type);
int GetEncryptionType(unsigned char* type);

#endif
