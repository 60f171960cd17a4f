// The Wintab bridge: WTopenDevice, WTgetPackets and WTcloseDevice, and the thread that owns the
// context's window.
//
// A Wintab context belongs to a window, so the bridge starts one thread that creates an
// invisible window and runs its message loop. The host's threads make every Wintab call; the
// bridge follows its thread only through g_helperWnd and g_wtThreadExited, polled every 10 ms
// at most 300 times. The bridge's own state takes no lock; only WTopenDevice's status call
// takes the channel lock, in turn with the other exports that use the pad's channels.
//
// Nothing of the bridge may outlive WTcloseDevice: the window's procedure lives in this module,
// so a window left running would crash the host at its next message once the module is
// unloaded, and a class left registered would keep a library loaded again from registering its
// own. WTcloseDevice therefore ends the thread with or without a context, and the class is
// unregistered once no bridge window is left, at the latest when the module is unloaded.
#include "wintab_bridge.h"

#include "discovery.h"
#include "dov_uruza.h"
#include "log.h"
#include "pad_connection.h"

std::atomic<HWND> g_helperWnd{nullptr};
std::atomic<int> g_wtThreadExited{0};
std::atomic<int> g_wndClassRegistered{0};

HCTX g_wtContext = nullptr;
LOGCONTEXTA g_logContext = {};
HMODULE g_wintabModule = nullptr;
WTINFOA g_WTInfoA = nullptr;
WTOPENA g_WTOpenA = nullptr;
WTCLOSE g_WTClose = nullptr;
WTPACKET g_WTPacket = nullptr;
WTPACKETSGET g_WTPacketsGet = nullptr;

namespace {

constexpr int POLL_ROUNDS = 300;
constexpr DWORD POLL_INTERVAL_MS = 10;
constexpr const char* WINDOW_CLASS_NAME = "ReceivePacket";

// Polls until the flag says so or the rounds run out; true when it did.
template <typename Test>
bool PollFor(Test test) {
    for (int round = 0; round < POLL_ROUNDS; ++round) {
        if (test()) return true;
        Sleep(POLL_INTERVAL_MS);
    }
    return false;
}

// The thread's handle is closed at once: the bridge follows the thread through its flags.
void StartReceivePacketThread() {
    HANDLE thread = CreateThread(nullptr, 0, ReceivePacketThread, nullptr, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
}

// An entry of wintab32.dll by name, as the type it has; null when the module lacks it.
template <typename Entry>
Entry LookUpEntry(const char* name) {
    // Through the generic function pointer type, which converts to any other without a warning.
    return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(g_wintabModule, name)));
}

// Loads wintab32.dll once and looks up its five entries; true when all five are there.
bool BindWintab() {
    if (g_wintabModule == nullptr) {
        g_wintabModule = LoadLibraryA("wintab32.dll");
        if (g_wintabModule == nullptr) return false;
    }
    g_WTInfoA = LookUpEntry<WTINFOA>("WTInfoA");
    g_WTOpenA = LookUpEntry<WTOPENA>("WTOpenA");
    g_WTClose = LookUpEntry<WTCLOSE>("WTClose");
    g_WTPacket = LookUpEntry<WTPACKET>("WTPacket");
    g_WTPacketsGet = LookUpEntry<WTPACKETSGET>("WTPacketsGet");
    return g_WTInfoA && g_WTOpenA && g_WTClose && g_WTPacket && g_WTPacketsGet;
}

// Replaces any open context by one built on the default system context: packets of buttons
// (relative), x, y and normal pressure, sent as messages, moving the system cursor on request.
void OpenContext(int systemCursor) {
    if (g_wtContext != nullptr) {
        g_WTClose(g_wtContext);
        g_wtContext = nullptr;
    }
    g_WTInfoA(WTI_DEFSYSCTX, 0, &g_logContext);
    g_logContext.lcOptions = CXO_MESSAGES | (systemCursor ? CXO_SYSTEM : 0);
    g_logContext.lcPktData = PK_BUTTONS | PK_X | PK_Y | PK_NORMAL_PRESSURE;
    g_logContext.lcPktMode = PK_BUTTONS;
    g_logContext.lcSysMode = 0;
    g_wtContext = g_WTOpenA(g_helperWnd.load(), &g_logContext, TRUE);
}

void ReleaseWintab() {
    FreeLibrary(g_wintabModule);
    g_wintabModule = nullptr;
    g_WTInfoA = nullptr;
    g_WTOpenA = nullptr;
    g_WTClose = nullptr;
}

// Closing the window ends the thread's message loop; the thread then says it has ended.
void EndReceivePacketThread() {
    SendMessageA(g_helperWnd.load(), WM_CLOSE, 0, 0);
    PollFor([] { return g_wtThreadExited.load() != 0; });
    g_helperWnd = nullptr;
}

WNDCLASSA ReceivePacketClass() {
    WNDCLASSA wndClass = {};
    wndClass.style = CS_HREDRAW | CS_VREDRAW;
    wndClass.lpfnWndProc = ReceivePacketWndProc;
    wndClass.cbClsExtra = 0;
    wndClass.cbWndExtra = 0;
    wndClass.hInstance = g_moduleHandle;
    wndClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    wndClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wndClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wndClass.lpszMenuName = nullptr;
    wndClass.lpszClassName = WINDOW_CLASS_NAME;
    return wndClass;
}

// The message loop's result is the quit message's code.
DWORD RunMessageLoop() {
    MSG msg = {};
    while (GetMessageA(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return static_cast<DWORD>(msg.wParam);
}

}  // namespace

extern "C" DOV_API int DOV_STDCALL WTopenDevice(int systemCursor) {
    WriteLog("[ WT OPEN DEVICE ][+]\n");
    int status = 1;
    {
        std::lock_guard<std::mutex> turn(g_channelLock);
        status = GetDeviceStatus(0);
    }
    if (status == 1) {
        WriteLog("[ WT OPEN DEVICE ][-], FAIL no device\n");
        return 1;
    }
    if (g_helperWnd.load() == nullptr) {
        StartReceivePacketThread();
        PollFor([] { return g_helperWnd.load() != nullptr; });
        // Tested once more after the last sleep: a window made during it counts.
        if (g_helperWnd.load() == nullptr) {
            WriteLog("[ WT OPEN DEVICE ][-], FAIL waiting hwnd\n");
            return 1;
        }
    }
    if (BindWintab()) OpenContext(systemCursor);
    if (g_wtContext != nullptr) {
        WriteLog("[ WT OPEN DEVICE ][-], SUCCESS\n");
        return 0;
    }
    WriteLog("[ WT OPEN DEVICE ][-], FAIL no ctx\n");
    return 1;
}

extern "C" DOV_API int DOV_CDECL WTcloseDevice(void) {
    WriteLog("[ WT CLOSE DEVICE ][+]\n");
    if (g_wtContext != nullptr) {
        g_WTClose(g_wtContext);
        g_wtContext = nullptr;
    }
    // Also after an open that got no context: the thread, its window and the library go.
    if (g_helperWnd.load() != nullptr) EndReceivePacketThread();
    if (g_wintabModule != nullptr) ReleaseWintab();
    if (g_wtThreadExited.load() != 0) {
        UnregisterReceivePacketClass();
        WriteLog("[ WT CLOSE DEVICE ][-], SUCCESS\n");
        return 0;
    }
    WriteLog("[ WT CLOSE DEVICE ][-], FAIL for thread not exit\n");
    return 1;
}

extern "C" DOV_API int DOV_STDCALL WTgetPackets(PenPacket* packet) {
    if (g_wtContext == nullptr) return -1;
    WintabPacket taken = {};
    if (g_WTPacketsGet(g_wtContext, 1, &taken) != 1) return 0;
    packet->x = static_cast<int>(taken.x);
    packet->y = static_cast<int>(taken.y);
    packet->pressure = static_cast<int>(taken.normalPressure);
    return 1;
}

void UnregisterReceivePacketClass() {
    if (g_wndClassRegistered.load() == 0) return;
    // Refused while a window of the class exists; the class then stays for a later try.
    if (UnregisterClassA(WINDOW_CLASS_NAME, g_moduleHandle)) g_wndClassRegistered = 0;
}

DWORD WINAPI ReceivePacketThread(LPVOID parameter) {
    (void)parameter;
    WriteLog("< MAIN THREAD ><+>\n");
    g_wtThreadExited = 0;
    WNDCLASSA wndClass = ReceivePacketClass();
    if (g_wndClassRegistered.load() == 0) {
        if (RegisterClassA(&wndClass) == 0) {
            MessageBoxA(nullptr, "Already registered!", WINDOW_CLASS_NAME, MB_ICONERROR);
            return 0;
        }
        g_wndClassRegistered = 1;
    }
    HWND window = CreateWindowExA(0, WINDOW_CLASS_NAME, "Receive packet", WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  nullptr, nullptr, g_moduleHandle, nullptr);
    g_helperWnd = window;
    DWORD exitCode = 0;
    if (window != nullptr) {
        UpdateWindow(window);
        exitCode = RunMessageLoop();
    }
    WriteLog("< MAIN THREAD ><->\n");
    g_wtThreadExited = 1;
    return exitCode;
}

LRESULT CALLBACK ReceivePacketWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        WriteLog("  closing\n");
        PostQuitMessage(0);
        return 0;
    }
    // Wintab's packet messages land here too; the packets wait in the context's queue for
    // WTgetPackets.
    return DefWindowProcA(window, message, wParam, lParam);
}
