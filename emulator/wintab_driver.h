// An emulated tablet driver's wintab32.dll, registered with the simulated machine.
//
// It exports WTInfoA (the default system context, with a recognisable value in every field),
// WTOpenA (records the context description and window it was given, or refuses on demand),
// WTClose, WTPacketsGet (oldest packet first, removing what it hands out) and WTPacket (present
// and counted, nothing more). Packets are queued by the test on the topmost open context, as
// the pen over the tablet would, and a WT_PACKET message is posted to the context's window when
// the context asked for messages (CXO_MESSAGES).
//
// One driver is installed at a time; installing a second one replaces the first.
#ifndef DOV_EMULATOR_WINTAB_DRIVER_H
#define DOV_EMULATOR_WINTAB_DRIVER_H

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "win32.h"

namespace emulator {

// One pen sample as the tablet measures it.
struct TabletSample {
    uint32_t buttons = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t normalPressure = 0;
};

// What a WTOpenA call was given.
struct OpenRecord {
    HWND window = nullptr;
    LOGCONTEXTA context = {};
    BOOL enable = FALSE;
    HCTX result = nullptr;
};

class WintabDriver {
public:
    static constexpr const char* MODULE_NAME = "wintab32.dll";
    static const char* const ENTRY_NAMES[5];  // WTInfoA, WTOpenA, WTClose, WTPacket, WTPacketsGet

    WintabDriver();
    ~WintabDriver();
    WintabDriver(const WintabDriver&) = delete;
    WintabDriver& operator=(const WintabDriver&) = delete;

    // Registers the module with all entries, or without the one named.
    void install();
    void installWithout(const std::string& entryName);
    // Removes the module from the machine (a system without a tablet driver).
    void uninstall();

    // The context that WTInfoA(WTI_DEFSYSCTX, 0, ...) hands out.
    static LOGCONTEXTA defaultSystemContext();

    // While set, WTOpenA refuses (returns 0).
    void setOpenRefused(bool refused);

    std::vector<OpenRecord> opens() const;
    int closeCount() const;
    int openContextCount() const;
    int packetCallCount() const;       // calls of WTPacket
    int packetsGetCallCount() const;   // calls of WTPacketsGet

    // Queues a sample on the topmost open context; false when no context is open. With
    // CXO_MESSAGES in the context's options, posts WT_PACKET (serial, context) to its window.
    bool queueSample(const TabletSample& sample);
    // Samples waiting in the topmost open context's queue.
    size_t queuedCount() const;
    // WT_PACKET messages that reached a window's queue.
    int postedMessageCount() const;

    // The exports, routed to the installed driver.
    static UINT WINAPI WTInfoA(UINT category, UINT index, LPVOID output);
    static HCTX WINAPI WTOpenA(HWND window, LPLOGCONTEXTA context, BOOL enable);
    static BOOL WINAPI WTClose(HCTX context);
    static BOOL WINAPI WTPacket(HCTX context, UINT serial, LPVOID packet);
    static int WINAPI WTPacketsGet(HCTX context, int maxPackets, LPVOID packets);

private:
    struct Context {
        HCTX handle = nullptr;
        HWND window = nullptr;
        LOGCONTEXTA description = {};
        std::deque<TabletSample> queue;
        UINT nextSerial = 1;
    };

    void registerEntries(const std::string& left);
    Context* findContext(HCTX handle);
    static size_t packetSize(const LOGCONTEXTA& description);
    static void writePacket(const LOGCONTEXTA& description, const TabletSample& sample,
                            unsigned char* out);

    mutable std::mutex lock_;
    bool openRefused_ = false;
    std::vector<OpenRecord> opens_;
    std::vector<Context> contexts_;  // in opening order: the last is the topmost
    uintptr_t nextHandle_ = 0x5C000;
    int closeCount_ = 0;
    int packetCalls_ = 0;
    int packetsGetCalls_ = 0;
    int postedMessages_ = 0;
};

}  // namespace emulator

#endif
