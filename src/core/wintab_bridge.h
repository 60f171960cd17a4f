// The Wintab path: a Wintab context opened through the system's wintab32.dll on an invisible
// window of the bridge's own thread, and its packets handed to the host as PenPacket records.
// The exports WTopenDevice, WTcloseDevice and WTgetPackets are declared in dov_uruza.h.
#ifndef DOV_CORE_WINTAB_BRIDGE_H
#define DOV_CORE_WINTAB_BRIDGE_H

#include <atomic>

#include "win32.h"

// The packet that the context's packet data bits select: Wintab's fields in Wintab's order.
struct WintabPacket {
    DWORD buttons;
    LONG x;
    LONG y;
    UINT normalPressure;
};

// Shared with the bridge's thread, which writes the first two; the third is set by the thread
// that registers the class and cleared by the host's thread that unregisters it.
extern std::atomic<HWND> g_helperWnd;
extern std::atomic<int> g_wtThreadExited;
extern std::atomic<int> g_wndClassRegistered;

// Used by the host's threads only.
extern HCTX g_wtContext;
extern LOGCONTEXTA g_logContext;
extern HMODULE g_wintabModule;
extern WTINFOA g_WTInfoA;
extern WTOPENA g_WTOpenA;
extern WTCLOSE g_WTClose;
extern WTPACKET g_WTPacket;
extern WTPACKETSGET g_WTPacketsGet;

// Unregisters the window class "ReceivePacket" when this module registered it and no window of
// it is left; called by WTcloseDevice once the thread has ended and when the module is unloaded.
void UnregisterReceivePacketClass();

DWORD WINAPI ReceivePacketThread(LPVOID parameter);
LRESULT CALLBACK ReceivePacketWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#endif
