// The built-in table of supported pad models, its vendor sets and the control reply marker.
#ifndef DOV_CORE_MODEL_TABLE_H
#define DOV_CORE_MODEL_TABLE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

// A row field that a status call may rewrite while a reader on another thread reads it. It
// copies, assigns and reads like the 32-bit integer it holds, so a row stays a plain record.
struct SharedInt32 {
    constexpr SharedInt32(int32_t initial = 0) : value(initial) {}
    SharedInt32(const SharedInt32& other) : value(other.value.load()) {}
    SharedInt32& operator=(const SharedInt32& other)
    {
        value = other.value.load();
        return *this;
    }
    SharedInt32& operator=(int32_t newValue)
    {
        value = newValue;
        return *this;
    }
    operator int32_t() const { return value.load(); }

    std::atomic<int32_t> value;
};

struct ModelInfo {
    uint32_t vid;
    uint32_t pid;
    uint32_t screenWidth;
    uint32_t screenHeight;
    int32_t minX;
    int32_t maxX;
    int32_t minY;
    int32_t maxY;
    int32_t maxPressure;
    const char* vendorName;
    const char* modelName;
    SharedInt32 encrypted;  // read by getPackets, rewritten by status calls
};

constexpr int MODEL_TABLE_SLOTS = 70;
// Rows 0 to 57 describe pads. Row 58 is the zero terminator, and slots 59 to 69 are
// zero-initialised, so a new pad has to go before the terminator.
constexpr int MODEL_TABLE_USED_ROWS = 58;

extern ModelInfo g_modelTable[MODEL_TABLE_SLOTS];
// Set by every match, also by a status call while getPackets reads it on another thread.
extern std::atomic<int> g_modelIndex;
extern const char g_vendorName[];

extern const uint32_t LEGACY_VENDOR;
constexpr int CONTROL_CHANNEL_VENDOR_COUNT = 5;
extern const uint32_t CONTROL_CHANNEL_VENDORS[CONTROL_CHANNEL_VENDOR_COUNT];
constexpr int DATA_CHANNEL_VENDOR_COUNT = 3;
extern const uint32_t DATA_CHANNEL_VENDORS[DATA_CHANNEL_VENDOR_COUNT];
constexpr int PAD_USAGE_PAGE_COUNT = 4;
extern const uint16_t PAD_USAGE_PAGES[PAD_USAGE_PAGE_COUNT];
constexpr uint8_t CTRL_REPORT_ID = 2;
extern const uint8_t CTRL_REPLY_MARKER[2];

bool IsControlChannelVendor(uint32_t vid);
bool IsDataChannelVendor(uint32_t vid);
bool IsPadUsagePage(uint16_t usagePage);

// The current row (g_modelTable at g_modelIndex).
ModelInfo& CurrentModel();

#endif
