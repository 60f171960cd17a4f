// The data channel's collections and its three exchanges with the pad.
//
// Every failure writes one line through WriteLogAlways (whatever the log switch says) and
// ends the exchange with 0; every exchange that opened the channel closes it again.
#include "data_channel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "discovery.h"
#include "log.h"
#include "model_table.h"

HANDLE g_ackHandle = nullptr;
HANDLE g_cmdHandle = nullptr;
HANDLE g_dataHandle = nullptr;
HANDLE g_spareHandle = nullptr;
uint32_t g_dataReportLength = 0;
uint8_t g_chunkLength = 32;
unsigned char _cmdGetACK[2] = {0, 0};

namespace {

// A chunk length is 8 bits, so 1 + g_chunkLength bytes always fit in these.
constexpr size_t MAX_DATA_REPORT = 1 + 255;

unsigned char _certDataReport[MAX_DATA_REPORT];
unsigned char _infoReply[MAX_DATA_REPORT];
unsigned char _keyDataReport[MAX_DATA_REPORT];

const unsigned char _cmdGetInfo[DATA_COMMAND_LENGTH] = {CMD_HEADER, CMD_GET_INFO, 0x00, 0x01};
const unsigned char _cmdKeyReadStart[DATA_COMMAND_LENGTH] = {CMD_HEADER, CMD_KEY_READ_START, 0x00,
                                                             0x81};
// The pad expects 0x00 as this command's check byte, not the XOR of the others.
const unsigned char _cmdGetUid[DATA_COMMAND_LENGTH] = {CMD_HEADER, CMD_GET_UID, 0x00, 0x00};
const unsigned char _cmdUidEnd[DATA_ACK_LENGTH] = {CMD_UID_END_ID, CMD_UID_END_CODE};

bool WriteReport(HANDLE handle, const void* report, DWORD length) {
    DWORD written = 0;
    return WriteFile(handle, report, length, &written, nullptr) != FALSE;
}

// The byte count is not looked at: the pad's reports have fixed lengths.
bool ReadReport(HANDLE handle, void* report, DWORD length) {
    DWORD got = 0;
    return ReadFile(handle, report, length, &got, nullptr) != FALSE;
}

int Fail(const char* line) {
    WriteLogAlways(line);
    return 0;
}

HANDLE* SlotOfUsage(USHORT usage) {
    switch (usage) {
        case 0: return &g_ackHandle;
        case 1: return &g_cmdHandle;
        case 2: return &g_dataHandle;
        default: return &g_spareHandle;
    }
}

// The certificate and key exchanges reuse a channel that is still open.
int EnsureDataChannel() {
    if (g_ackHandle == nullptr || g_cmdHandle == nullptr || g_dataHandle == nullptr) {
        return OpenDataChannel();
    }
    return 1;
}

void BuildWriteStart(unsigned char* command, uint32_t length) {
    const unsigned char parameter = static_cast<unsigned char>(length >> 9);
    command[0] = CMD_HEADER;
    command[1] = CMD_WRITE_START;
    command[2] = parameter;
    command[3] = static_cast<unsigned char>(command[0] ^ command[1] ^ parameter ^ 0x80);
}

// The last chunk may be shorter than the report: its tail is sent as zeros, so nothing past
// the caller's data is read.
void BuildCertReport(const unsigned char* data, uint32_t length, uint64_t offset) {
    std::memset(_certDataReport, 0, sizeof _certDataReport);
    _certDataReport[0] = CMD_DATA_ID;
    const uint64_t count = std::min<uint64_t>(g_chunkLength, length - offset);
    std::memcpy(_certDataReport + 1, data + offset, static_cast<size_t>(count));
}

int TransferCertificate(const unsigned char* data, uint32_t length) {
    // A chunk length of 0 (a 1- or 257-byte data report) would never advance the transfer.
    if (g_chunkLength == 0) return Fail(" !!! [SendCertData] Open USB failed\n");

    if (g_chunkLength == 32) {
        if (!WriteReport(g_cmdHandle, _cmdGetInfo, DATA_COMMAND_LENGTH))
            return Fail(" !!! [SendCertData] Write Get info failed\n");
        if (!ReadReport(g_dataHandle, _infoReply, GET_INFO_REPLY_LENGTH))
            return Fail(" !!! [SendCertData] Read Get info failed\n");
        if (_infoReply[0] != CMD_DATA_ID) return Fail(" !!! [SendCertData] Get info wrong ID\n");
    }

    unsigned char writeStart[DATA_COMMAND_LENGTH];
    BuildWriteStart(writeStart, length);
    if (!WriteReport(g_cmdHandle, writeStart, DATA_COMMAND_LENGTH))
        return Fail(" !!! [SendCertData] write start failed\n");
    if (!ReadReport(g_ackHandle, _cmdGetACK, DATA_ACK_LENGTH))
        return Fail(" !!! [SendCertData] start ack failed\n");
    if (_cmdGetACK[1] != CMD_OK) return Fail(" !!! [SendCertData] start not CMD_OK\n");

    for (uint64_t offset = 0; offset < length; offset += g_chunkLength) {
        BuildCertReport(data, length, offset);
        if (!WriteReport(g_dataHandle, _certDataReport, 1u + g_chunkLength))
            return Fail(" !!! [SendCertData] Write data failed\n");
        if (!ReadReport(g_ackHandle, _cmdGetACK, DATA_ACK_LENGTH))
            return Fail(" !!! [SendCertData] Read data failed\n");
        if (_cmdGetACK[1] == CMD_DATA_ERROR) return Fail(" !!! [SendCertData] DATA ERROR\n");
        if (_cmdGetACK[1] == CMD_CERTIFIED) return 1;
    }
    return Fail(" !!! [SendCertData] not certified ERROR\n");
}

int ReceiveKeyMessage(unsigned char* destination) {
    // A chunk length of 0 would never fill the 256 bytes.
    if (g_chunkLength == 0) return Fail(" !!! [GetPointsKey] Open USB failed\n");

    if (!WriteReport(g_cmdHandle, _cmdKeyReadStart, DATA_COMMAND_LENGTH))
        return Fail(" !!! [GetPointsKey] WriteFile _cmdKeyReadStart failed\n");
    if (!ReadReport(g_ackHandle, _cmdGetACK, DATA_ACK_LENGTH))
        return Fail(" !!! [GetPointsKey] ReadFile _cmdGetACK failed\n");
    if (_cmdGetACK[1] != CMD_OK) return Fail(" !!! [GetPointsKey] ACK error for ReadStart\n");

    for (uint32_t count = 0; count < KEY_MESSAGE_LENGTH; count += g_chunkLength) {
        if (!ReadReport(g_dataHandle, _keyDataReport, 1u + g_chunkLength))
            return Fail(" !!! [GetPointsKey] ReadFile data failed\n");
        // Byte 0 keeps the id of the pad's own acknowledgement.
        _cmdGetACK[1] =
            count < static_cast<uint32_t>(KEY_MESSAGE_LENGTH - g_chunkLength) ? CMD_ACK_MORE
                                                                             : CMD_ACK_LAST;
        const uint32_t take = std::min<uint32_t>(g_chunkLength, KEY_MESSAGE_LENGTH - count);
        std::memcpy(destination + count, _keyDataReport + 1, take);
        if (!WriteReport(g_ackHandle, _cmdGetACK, DATA_ACK_LENGTH))
            return Fail(" !!! [GetPointsKey] WeadFile data ACK failed\n");
    }
    return 1;
}

int ReceiveDeviceUid(unsigned char* report, unsigned char* destination) {
    if (!WriteReport(g_cmdHandle, _cmdGetUid, DATA_COMMAND_LENGTH))
        return Fail("[GetDeviceUid] write failed.\n");
    unsigned char ack[DATA_ACK_LENGTH] = {0, 0};
    if (!ReadReport(g_ackHandle, ack, DATA_ACK_LENGTH)) return Fail("[GetDeviceUid] read failed.\n");
    if (ack[1] != CMD_OK) return Fail("[GetDeviceUid] read ack failed.\n");
    // A report shorter than its id and 16 identifier bytes cannot carry the identifier.
    if (!ReadReport(g_dataHandle, report, g_dataReportLength) ||
        g_dataReportLength < 1u + DEVICE_UID_LENGTH) {
        return Fail("[GetDeviceUid] get data failed.\n");
    }
    std::memcpy(destination, report + 1, DEVICE_UID_LENGTH);
    if (!WriteReport(g_ackHandle, _cmdUidEnd, DATA_ACK_LENGTH))
        return Fail("[GetDeviceUid] write end data failed.\n");
    return 1;
}

}  // namespace

int OpenDataChannel() {
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    int accepted = 0;
    for (int index = 0;; ++index) {
        HANDLE handle = OpenHidInterface(&hidGuid, index);
        if (handle == nullptr) {
            CloseDataChannel();
            return 0;
        }
        if (handle == INVALID_HANDLE_VALUE) continue;
        if (!ClassifyDataCollection(handle)) {
            CloseHandle(handle);
            continue;
        }
        if (++accepted == DATA_CHANNEL_COLLECTIONS) return 1;
    }
}

int ClassifyDataCollection(HANDLE handle) {
    HIDD_ATTRIBUTES attributes;
    std::memset(&attributes, 0, sizeof attributes);
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(handle, &attributes)) return 0;
    if (!IsDataChannelVendor(attributes.VendorID)) return 0;

    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(handle, &preparsed)) return 0;
    HIDP_CAPS caps;
    std::memset(&caps, 0, sizeof caps);
    const NTSTATUS status = HidP_GetCaps(preparsed, &caps);
    HidD_FreePreparsedData(preparsed);
    if (status != HIDP_STATUS_SUCCESS) return 0;
    if (caps.UsagePage != 0 || caps.Usage > 3) return 0;

    HANDLE* slot = SlotOfUsage(caps.Usage);
    if (*slot != nullptr) CloseHandle(*slot);
    *slot = handle;
    if (caps.Usage == 2) {
        g_dataReportLength = caps.InputReportByteLength;
        g_chunkLength = static_cast<uint8_t>(g_dataReportLength - 1);
    }
    return 1;
}

void CloseDataChannel() {
    HANDLE* slots[] = {&g_ackHandle, &g_cmdHandle, &g_dataHandle, &g_spareHandle};
    for (HANDLE* slot : slots) {
        if (*slot != nullptr) {
            CloseHandle(*slot);
            *slot = nullptr;
        }
    }
}

int SendCertData(const unsigned char* data, uint32_t length) {
    if (!EnsureDataChannel()) return Fail(" !!! [SendCertData] Open USB failed\n");
    const int result = TransferCertificate(data, length);
    CloseDataChannel();
    return result;
}

int GetPointsKey(unsigned char* destination) {
    if (!EnsureDataChannel()) return Fail(" !!! [GetPointsKey] Open USB failed\n");
    const int result = ReceiveKeyMessage(destination);
    CloseDataChannel();
    return result;
}

int GetDeviceUid(unsigned char* destination) {
    if (!OpenDataChannel()) return Fail("[GetDeviceUid] open device failed.\n");
    // Zeroed, so a pad that sends fewer bytes than its report length leaves no stale heap
    // bytes in the identifier; never empty, so a zero report length still allocates.
    unsigned char* report =
        static_cast<unsigned char*>(std::calloc(std::max<uint32_t>(g_dataReportLength, 1), 1));
    if (report == nullptr) {
        CloseDataChannel();
        return Fail("[GetDeviceUid] memory allocate failed.\n");
    }
    const int result = ReceiveDeviceUid(report, destination);
    std::free(report);
    CloseDataChannel();
    return result;
}
