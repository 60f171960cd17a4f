// A tablet driver's wintab32.dll for the Windows test hosts: the five entries the Wintab bridge
// looks up, over one context and a queue of packets that the host fills, plus entries through
// which the host sees what the bridge asked for. Built as wintab32.dll and found by
// LoadLibraryA beside the host.
#include <deque>
#include <mutex>

#include "wintab_stub_state.h"

namespace {

std::mutex g_lock;
StubWintabState g_state = {};
std::deque<StubWintabPacket> g_queue;
HCTX const kContext = reinterpret_cast<HCTX>(static_cast<INT_PTR>(0x5A5A));

}  // namespace

extern "C" {

__declspec(dllexport) UINT WINAPI WTInfoA(UINT category, UINT index, LPVOID output)
{
    (void)index;
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_state.infoCalls;
    g_state.infoCategory = category;
    if (category != WTI_DEFSYSCTX && category != WTI_DEFCONTEXT) return 0;
    if (output != nullptr) {
        LOGCONTEXTA context = {};
        lstrcpynA(context.lcName, "stub system context", LCNAMELEN);
        context.lcOptions = CXO_SYSTEM;
        context.lcInExtX = 10000;
        context.lcInExtY = 6000;
        context.lcOutExtX = 10000;
        context.lcOutExtY = 6000;
        context.lcSysMode = 1;
        *static_cast<LOGCONTEXTA*>(output) = context;
    }
    return sizeof(LOGCONTEXTA);
}

__declspec(dllexport) HCTX WINAPI WTOpenA(HWND window, LPLOGCONTEXTA context, BOOL enable)
{
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_state.openCalls;
    g_state.openWindow = window;
    g_state.openThread = GetCurrentThreadId();
    g_state.openEnable = enable;
    if (context != nullptr) g_state.openContext = *context;
    if (window == nullptr || !IsWindow(window)) return nullptr;
    g_state.contextOpen = 1;
    return kContext;
}

__declspec(dllexport) BOOL WINAPI WTClose(HCTX context)
{
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_state.closeCalls;
    if (context != kContext || !g_state.contextOpen) return FALSE;
    g_state.contextOpen = 0;
    // The bridge releases the library right after closing: the host learns of the close
    // through the process's environment, which outlives the module.
    SetEnvironmentVariableA("DOV_STUB_WINTAB_CLOSED", "1");
    return TRUE;
}

__declspec(dllexport) int WINAPI WTPacketsGet(HCTX context, int maxPackets, LPVOID packets)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (context != kContext || !g_state.contextOpen) return 0;
    int taken = 0;
    auto* out = static_cast<StubWintabPacket*>(packets);
    while (taken < maxPackets && !g_queue.empty()) {
        out[taken++] = g_queue.front();
        g_queue.pop_front();
    }
    return taken;
}

__declspec(dllexport) BOOL WINAPI WTPacket(HCTX context, UINT serial, LPVOID packet)
{
    // Looked up by the bridge but never called: a call would show as a refusal.
    (void)context;
    (void)serial;
    (void)packet;
    return FALSE;
}

__declspec(dllexport) void StubQueuePacket(DWORD buttons, LONG x, LONG y, UINT pressure)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_queue.push_back(StubWintabPacket{buttons, x, y, pressure});
}

__declspec(dllexport) void StubGetState(StubWintabState* state)
{
    std::lock_guard<std::mutex> hold(g_lock);
    *state = g_state;
}

}  // extern "C"
