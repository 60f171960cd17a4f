// getDeviceInfo, getEncryptType and setEncryptType. Each call that concerns the pad first runs
// the discovery, which makes the pad's model row current; the answers come from that row, from
// the data channel (the pad's identifier) and from the monitors' EDID (the display's serial).
#include "device_info.h"

#include <cstdint>
#include <cstring>

#include "data_channel.h"
#include "discovery.h"
#include "edid_lookup.h"
#include "model_table.h"
#include "pad_connection.h"

const char kPadMonitorName[] = "SQ0105";

namespace {

void StoreInts(void* out, int32_t first, int32_t second) {
    const int32_t values[2] = {first, second};
    std::memcpy(out, values, sizeof values);
}

int StoreText(void* out, const char* text) {
    const size_t length = std::strlen(text) + 1;
    std::memcpy(out, text, length);
    return static_cast<int>(length);
}

int StoreDeviceUid(void* out) {
    if (!IsModelEncrypted()) return -1;
    unsigned char uid[DEVICE_UID_LENGTH];
    if (!GetDeviceUid(uid)) return -1;
    std::memcpy(out, uid, sizeof uid);
    return DEVICE_UID_LENGTH;
}

int StoreMonitorSerial(void* out) {
    EnumMonitors();
    const char* serial = FindMonitorSerial(kPadMonitorName);
    return StoreText(out, serial) - 1;
}

// The answers that need a found pad, from its row as the discovery left it.
int AnswerFromModel(int type, void* out) {
    const ModelInfo& row = CurrentModel();
    switch (type) {
        case INFO_X_RANGE: StoreInts(out, row.minX, row.maxX); return 16;  // 16 although 8 are written
        case INFO_Y_RANGE: StoreInts(out, row.minY, row.maxY); return 16;
        case INFO_MAX_PRESSURE: std::memcpy(out, &row.maxPressure, sizeof(int32_t)); return 4;
        case INFO_VENDOR_NAME: return StoreText(out, row.vendorName);
        case INFO_MODEL_NAME: return StoreText(out, row.modelName);
        case INFO_VID_PID:
            StoreInts(out, static_cast<int32_t>(row.vid), static_cast<int32_t>(row.pid));
            return 8;
        case INFO_DEVICE_UID: return StoreDeviceUid(out);
        case INFO_MONITOR_SERIAL: return StoreMonitorSerial(out);
        default: return -1;
    }
}

// A found pad of an encrypting model, as both encryption-type exports require.
bool EncryptingPadPresent() { return GetDeviceStatus(0) == 0 && IsModelEncrypted() != 0; }

}  // namespace

extern "C" {

DOV_API int DOV_STDCALL getDeviceInfo(int type, void* out) {
    if (type == INFO_NONE || type == INFO_RESERVED) return 0;
    if (type < INFO_PRESENCE || type > INFO_MONITOR_SERIAL) return -1;

    std::lock_guard<std::mutex> turn(g_channelLock);
    const int status = GetDeviceStatus(0);
    if (type == INFO_PRESENCE) {
        const int32_t stored = status;
        std::memcpy(out, &stored, sizeof stored);
        return status == 0 ? 1 : -1;
    }
    if (status != 0) return -1;
    return AnswerFromModel(type, out);
}

DOV_API int DOV_STDCALL getEncryptType(unsigned char* type) {
    std::lock_guard<std::mutex> turn(g_channelLock);
    if (!EncryptingPadPresent()) return 0;
    return GetEncryptionType(type);
}

DOV_API int DOV_STDCALL setEncryptType(int type) {
    std::lock_guard<std::mutex> turn(g_channelLock);
    if (!EncryptingPadPresent()) return 0;
    const unsigned char lowByte = static_cast<unsigned char>(type & 0xFF);
    if (!SetEncryptionType(lowByte)) return 0;
    g_encryptionType = lowByte;
    return 1;
}

}  // extern "C"
