// The exports that answer questions about the pad and read or set its encryption type:
// getDeviceInfo, getEncryptType and setEncryptType (declared in dov_uruza.h).
#ifndef DOV_CORE_DEVICE_INFO_H
#define DOV_CORE_DEVICE_INFO_H

#include "dov_uruza.h"

// getDeviceInfo's question types.
enum DeviceInfoType {
    INFO_NONE = -1,
    INFO_PRESENCE = 1,
    INFO_X_RANGE = 2,
    INFO_Y_RANGE = 3,
    INFO_MAX_PRESSURE = 4,
    INFO_VENDOR_NAME = 5,
    INFO_MODEL_NAME = 6,
    INFO_RESERVED = 7,
    INFO_VID_PID = 8,
    INFO_DEVICE_UID = 9,
    INFO_MONITOR_SERIAL = 10,
};

// The EDID monitor name of the pen display whose serial type 10 reports.
extern const char kPadMonitorName[];

#endif
