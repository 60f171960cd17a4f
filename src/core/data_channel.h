// The pad's data channel: four HID collections (usage page 0, usages 0 to 3) over which the
// certificate goes to the pad, and the key message and the pad's identifier come back.
//
// Each exchange opens the four collections, talks in small fixed-size reports and closes them
// again, so between two exchanges no handle is held.
#ifndef DOV_CORE_DATA_CHANNEL_H
#define DOV_CORE_DATA_CHANNEL_H

#include <cstdint>

#include "win32.h"

// One handle per usage; 0 = not open.
extern HANDLE g_ackHandle;    // usage 0: DataAck, 2 bytes, read and written
extern HANDLE g_cmdHandle;    // usage 1: DataCommand, 4 bytes, written
extern HANDLE g_dataHandle;   // usage 2: DataReport, 1 + g_chunkLength bytes, read and written
extern HANDLE g_spareHandle;  // usage 3: must be present; opened and closed with the others

// Input report length of the usage-2 collection last accepted, and the data bytes it carries
// per report (that length minus the report id, kept to 8 bits: 1 and 257 give 0).
extern uint32_t g_dataReportLength;
extern uint8_t g_chunkLength;

// The DataAck buffer that holds the pad's acknowledgements; GetPointsKey writes it back with
// only its code changed.
extern unsigned char _cmdGetACK[2];

constexpr int DATA_CHANNEL_COLLECTIONS = 4;

constexpr unsigned char CMD_HEADER = 0x84;
constexpr unsigned char CMD_GET_INFO = 0x05;
constexpr unsigned char CMD_WRITE_START = 0x84;
constexpr unsigned char CMD_KEY_READ_START = 0x85;
constexpr unsigned char CMD_GET_UID = 0x90;

constexpr unsigned char CMD_OK = 0x01;
constexpr unsigned char CMD_DATA_ERROR = 0xFE;
constexpr unsigned char CMD_CERTIFIED = 0x8F;
constexpr unsigned char CMD_ACK_MORE = 0x91;
constexpr unsigned char CMD_ACK_LAST = 0x9F;
constexpr unsigned char CMD_UID_END_ID = 0x92;
constexpr unsigned char CMD_UID_END_CODE = 0x90;
constexpr unsigned char CMD_DATA_ID = 0x99;

constexpr int DATA_ACK_LENGTH = 2;
constexpr int DATA_COMMAND_LENGTH = 4;
constexpr int GET_INFO_REPLY_LENGTH = 33;
constexpr int KEY_MESSAGE_LENGTH = 256;
constexpr int DEVICE_UID_LENGTH = 16;

// 1 when four collections were accepted; a failed open holds no handle.
int OpenDataChannel();
// 1: accepted, the handle now belongs to the channel; 0: refused, the caller still owns it.
int ClassifyDataCollection(HANDLE handle);
void CloseDataChannel();

// 1 when the pad answered CMD_CERTIFIED to a chunk of data.
int SendCertData(const unsigned char* data, uint32_t length);
// 1 when all 256 bytes of the key message were received and acknowledged.
int GetPointsKey(unsigned char* destination);
// 1 when the 16 identifier bytes were received and the closing acknowledgement written.
int GetDeviceUid(unsigned char* destination);

#endif
