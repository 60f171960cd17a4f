// What the test wintab32.dll (wintab32_stub.cpp) holds and shows its host.
#ifndef DOV_TESTS_WINDOWS_WINTAB_STUB_STATE_H
#define DOV_TESTS_WINDOWS_WINTAB_STUB_STATE_H

#include "win32.h"

extern "C" {

// A packet of the context's packet data bits: buttons, x, y, normal pressure, in Wintab's order.
struct StubWintabPacket {
    DWORD buttons;
    LONG x;
    LONG y;
    UINT normalPressure;
};

// What the bridge did, for the host's checks.
struct StubWintabState {
    int infoCalls;
    UINT infoCategory;
    int openCalls;
    int closeCalls;
    HWND openWindow;
    DWORD openThread;
    LOGCONTEXTA openContext;
    BOOL openEnable;
    int contextOpen;
};

typedef void (*StubQueuePacketFn)(DWORD buttons, LONG x, LONG y, UINT pressure);
typedef void (*StubGetStateFn)(StubWintabState* state);

}  // extern "C"

#endif
