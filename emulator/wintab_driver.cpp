// The emulated tablet driver's wintab32.dll.
#include "wintab_driver.h"

#include <cstring>
#include <map>

#include "machine.h"

namespace emulator {
namespace {

// The exports are plain functions, so they reach the driver through this pointer; the lock is
// held for the whole of each call, so a driver is never destroyed under a running call.
std::mutex g_activeLock;
// Guarded by g_activeLock. Null means that no driver is installed, and the exports then return
// their failure value.
WintabDriver* g_active = nullptr;

// A template because the five exports differ in signature, while the module table holds plain
// addresses.
template <typename Function>
void* entryAddress(Function function) {
    return reinterpret_cast<void*>(function);
}

}  // namespace

const char* const WintabDriver::ENTRY_NAMES[5] = {"WTInfoA", "WTOpenA", "WTClose", "WTPacket",
                                                  "WTPacketsGet"};

WintabDriver::WintabDriver() = default;

// Takes the driver out of g_active before its members go away. This waits for a running export,
// since each one holds g_activeLock until it returns.
WintabDriver::~WintabDriver() { uninstall(); }

void WintabDriver::install() { registerEntries(""); }

void WintabDriver::installWithout(const std::string& entryName) { registerEntries(entryName); }

// Builds the full table and then leaves out one name. A name that is not in the table removes
// nothing.
void WintabDriver::registerEntries(const std::string& left) {
    std::map<std::string, void*> exports = {
        {"WTInfoA", entryAddress(&WintabDriver::WTInfoA)},
        {"WTOpenA", entryAddress(&WintabDriver::WTOpenA)},
        {"WTClose", entryAddress(&WintabDriver::WTClose)},
        {"WTPacket", entryAddress(&WintabDriver::WTPacket)},
        {"WTPacketsGet", entryAddress(&WintabDriver::WTPacketsGet)},
    };
    exports.erase(left);
    {
        std::lock_guard<std::mutex> guard(g_activeLock);
        // Set before the module is registered, so that an entry looked up afterwards already has
        // this driver behind it.
        g_active = this;
    }
    machine::registerModule(MODULE_NAME, exports);
}

void WintabDriver::uninstall() {
    std::lock_guard<std::mutex> guard(g_activeLock);
    // A driver that was replaced by a later install must not remove its successor's module.
    if (g_active != this) return;
    g_active = nullptr;
    machine::unregisterModule(MODULE_NAME);
}

LOGCONTEXTA WintabDriver::defaultSystemContext() {
    LOGCONTEXTA c = {};
    // Copies at most LCNAMELEN - 1 characters; the zeroed structure supplies the terminator.
    std::strncpy(c.lcName, "Emulated tablet system context", LCNAMELEN - 1);
    c.lcOptions = CXO_SYSTEM | CXO_PEN | 0x8000u;  // with a margin, as drivers often set
    c.lcStatus = 0x0011;
    c.lcLocks = 0x0022;
    c.lcMsgBase = WT_DEFBASE;
    c.lcDevice = 3;
    c.lcPktRate = 133;
    // Also selects fields that the tablet does not measure. packetSize counts only the four it
    // does, so a context opened with this mask gets 16-byte packets.
    c.lcPktData = 0x07FFu;  // every field up to normal pressure
    c.lcPktMode = PK_Y;
    c.lcMoveMask = PK_X | PK_Y | PK_Z;
    c.lcBtnDnMask = 0xA5A5A5A5u;
    c.lcBtnUpMask = 0x5A5A5A5Au;
    c.lcInOrgX = 11;
    c.lcInOrgY = 12;
    c.lcInOrgZ = 13;
    c.lcInExtX = 43400;
    c.lcInExtY = 27200;
    c.lcInExtZ = 1023;
    c.lcOutOrgX = 21;
    c.lcOutOrgY = 22;
    c.lcOutOrgZ = 23;
    c.lcOutExtX = 1280;
    c.lcOutExtY = -800;  // Wintab's system contexts count y downwards
    c.lcOutExtZ = 1024;
    c.lcSensX = 0x00010001u;
    c.lcSensY = 0x00010002u;
    c.lcSensZ = 0x00010003u;
    c.lcSysMode = TRUE;
    c.lcSysOrgX = 31;
    c.lcSysOrgY = 32;
    c.lcSysExtX = 1920;
    c.lcSysExtY = 1080;
    c.lcSysSensX = 0x00020001u;
    c.lcSysSensY = 0x00020002u;
    return c;
}

void WintabDriver::setOpenRefused(bool refused) {
    std::lock_guard<std::mutex> guard(lock_);
    openRefused_ = refused;
}

// A copy taken under the lock, in call order, with refused opens included.
std::vector<OpenRecord> WintabDriver::opens() const {
    std::lock_guard<std::mutex> guard(lock_);
    return opens_;
}

int WintabDriver::closeCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return closeCount_;
}

int WintabDriver::openContextCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(contexts_.size());
}

int WintabDriver::packetCallCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return packetCalls_;
}

int WintabDriver::packetsGetCallCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return packetsGetCalls_;
}

int WintabDriver::postedMessageCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return postedMessages_;
}

// Looks at the last opened context only; samples waiting in the contexts beneath it are not
// counted.
size_t WintabDriver::queuedCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return contexts_.empty() ? 0 : contexts_.back().queue.size();
}

// True means that the sample was queued, whether or not a message was asked for or could be
// posted.
bool WintabDriver::queueSample(const TabletSample& sample) {
    HWND window = nullptr;
    UINT message = 0;
    UINT serial = 0;
    HCTX handle = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (contexts_.empty()) return false;
        Context& top = contexts_.back();
        top.queue.push_back(sample);
        // Serials start at 1 in each context and advance for samples without a message too.
        serial = top.nextSerial++;
        if ((top.description.lcOptions & CXO_MESSAGES) == 0) return true;
        // Window, message and handle are copied because top may dangle once the lock is released:
        // another thread can open or close a context and move the vector's elements.
        window = top.window;
        // Keeps WT_PACKET's offset but counts it from the base the context chose, so a host with
        // its own lcMsgBase gets the message in its own range.
        message = top.description.lcMsgBase + (WT_PACKET - WT_DEFBASE);
        handle = top.handle;
    }
    // Posted outside the lock: the window system takes locks of its own.
    if (PostMessageA(window, message, serial, reinterpret_cast<LPARAM>(handle))) {
        // The lock is taken again just for the counter. A failed post is not counted, but its
        // sample stays in the queue.
        std::lock_guard<std::mutex> guard(lock_);
        ++postedMessages_;
    }
    return true;
}

// The caller must hold lock_, and the pointer is good only until contexts_ changes. An unknown
// handle gives null.
WintabDriver::Context* WintabDriver::findContext(HCTX handle) {
    for (Context& c : contexts_)
        if (c.handle == handle) return &c;
    return nullptr;
}

// The packet holds, in Wintab's field order, the fields that lcPktData selects; this tablet
// measures buttons, x, y and normal pressure and leaves every other field out.
size_t WintabDriver::packetSize(const LOGCONTEXTA& description) {
    size_t size = 0;
    // Each field takes 4 bytes: a mask of x and y gives 8, and one with none of these four bits
    // gives 0.
    for (WTPKT bit : {PK_BUTTONS, PK_X, PK_Y, PK_NORMAL_PRESSURE})
        if (description.lcPktData & bit) size += 4;
    return size;
}

// Writes exactly packetSize(description) bytes, so both functions must list the same fields.
// Values go out as they were queued, without scaling to the context's extents.
void WintabDriver::writePacket(const LOGCONTEXTA& description, const TabletSample& sample,
                               unsigned char* out) {
    const uint32_t fields[4] = {sample.buttons, static_cast<uint32_t>(sample.x),
                                static_cast<uint32_t>(sample.y), sample.normalPressure};
    const WTPKT bits[4] = {PK_BUTTONS, PK_X, PK_Y, PK_NORMAL_PRESSURE};
    for (int i = 0; i < 4; ++i) {
        if ((description.lcPktData & bits[i]) == 0) continue;
        // memcpy, since the host's buffer need not be aligned and a packet may start at any
        // multiple of its size.
        std::memcpy(out, &fields[i], 4);
        out += 4;
    }
}

UINT WINAPI WintabDriver::WTInfoA(UINT category, UINT index, LPVOID output) {
    std::lock_guard<std::mutex> guard(g_activeLock);
    if (g_active == nullptr || category != WTI_DEFSYSCTX || index != 0) return 0;
    // A null output only asks for the size, which is returned either way.
    if (output != nullptr) {
        LOGCONTEXTA context = defaultSystemContext();
        std::memcpy(output, &context, sizeof context);
    }
    return sizeof(LOGCONTEXTA);
}

HCTX WINAPI WintabDriver::WTOpenA(HWND window, LPLOGCONTEXTA context, BOOL enable) {
    std::lock_guard<std::mutex> guard(g_activeLock);
    if (g_active == nullptr) return nullptr;
    WintabDriver& d = *g_active;
    // The lock order is g_activeLock first, then the driver's own lock. Taking them the other way
    // round elsewhere could deadlock.
    std::lock_guard<std::mutex> own(d.lock_);
    OpenRecord record;
    record.window = window;
    record.enable = enable;
    if (context != nullptr) record.context = *context;
    // A refused or incomplete call opens nothing but is still recorded below, with a null result.
    if (!d.openRefused_ && context != nullptr && window != nullptr) {
        Context opened;
        opened.handle = reinterpret_cast<HCTX>(d.nextHandle_);
        // Handles are not reused after a close: the first is 0x5C000, the next 0x5C010. A stale
        // handle therefore matches no context.
        d.nextHandle_ += 0x10;
        opened.window = window;
        opened.description = *context;
        // Appending makes the new context the topmost, so queueSample feeds it from now on.
        d.contexts_.push_back(opened);
        record.result = opened.handle;
    }
    d.opens_.push_back(record);
    return record.result;
}

BOOL WINAPI WintabDriver::WTClose(HCTX context) {
    std::lock_guard<std::mutex> guard(g_activeLock);
    if (g_active == nullptr) return FALSE;
    WintabDriver& d = *g_active;
    std::lock_guard<std::mutex> own(d.lock_);
    for (auto it = d.contexts_.begin(); it != d.contexts_.end(); ++it) {
        if (it->handle == context) {
            // Samples still queued are dropped with the context. If it was the last in the list,
            // the one opened before it becomes the topmost.
            d.contexts_.erase(it);
            ++d.closeCount_;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL WINAPI WintabDriver::WTPacket(HCTX context, UINT serial, LPVOID packet) {
    (void)context;
    (void)serial;
    (void)packet;
    std::lock_guard<std::mutex> guard(g_activeLock);
    if (g_active == nullptr) return FALSE;
    std::lock_guard<std::mutex> own(g_active->lock_);
    // Counts the call whatever its arguments are, as long as a driver is installed.
    ++g_active->packetCalls_;
    return FALSE;
}

int WINAPI WintabDriver::WTPacketsGet(HCTX context, int maxPackets, LPVOID packets) {
    std::lock_guard<std::mutex> guard(g_activeLock);
    if (g_active == nullptr) return 0;
    WintabDriver& d = *g_active;
    std::lock_guard<std::mutex> own(d.lock_);
    // Counted before the arguments are checked, so calls with an unknown handle show up too.
    ++d.packetsGetCalls_;
    Context* c = d.findContext(context);
    // A null buffer hands out nothing and leaves the queue as it is.
    if (c == nullptr || packets == nullptr) return 0;
    auto* out = static_cast<unsigned char*>(packets);
    size_t size = packetSize(c->description);
    int handed = 0;
    // A limit of zero or less hands out nothing. With 16-byte packets, three samples queued and a
    // limit of 2, packets land at offsets 0 and 16 and one sample stays for the next call.
    while (handed < maxPackets && !c->queue.empty()) {
        writePacket(c->description, c->queue.front(), out + handed * size);
        c->queue.pop_front();
        ++handed;
    }
    return handed;
}

}  // namespace emulator
