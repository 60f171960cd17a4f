// The Wintab bridge on Windows, run under Wine: the bridge's thread, window class, invisible
// window and context over a wintab32.dll of ours (wintab32_stub.cpp) found by LoadLibraryA, or
// over no wintab32.dll at all ("no-module").
//
// Wine sees no HID device here, so this host links the core statically and stands in for
// discovery with a GetDeviceStatus that reports a pad present (the bridge needs one); every
// other call is the library's own, on Wine's user32 and loader.
//
// Ends with the line "N passed, M failed"; that line is the result.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "discovery.h"
#include "dov_uruza.h"
#include "host_checks.h"
#include "pad_connection.h"
#include "wintab_stub_state.h"

// The stand-in for discovery: a supported pad is present. Linked before the core, so the
// linker takes it instead of discovery's.
int GetDeviceStatus(int forOpen)
{
    (void)forOpen;
    return 0;
}

namespace {

const char kLogPath[] = "C:\\derodezazevu\\vorizudor.log";

template <typename Fn>
Fn StubEntry(HMODULE stub, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(stub, name)));
}

// The messages of the log's lines, each without its time and CR LF.
std::vector<std::string> LogMessages()
{
    std::vector<std::string> messages;
    FILE* file = std::fopen(kLogPath, "rb");
    if (file == nullptr) return messages;
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        messages.push_back(text.size() >= 20 ? text.substr(20) : text);
    }
    std::fclose(file);
    return messages;
}

void CheckLog(const std::vector<std::string>& expected, const std::string& what)
{
    const std::vector<std::string> actual = LogMessages();
    Check(actual == expected, what + ": the log's lines");
    if (actual != expected) {
        for (const std::string& line : actual) std::printf("  logged: \"%s\"\n", line.c_str());
    }
}

bool ThreadEnds(DWORD threadId)
{
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, threadId);
    if (thread == nullptr) return true;  // already gone
    const bool ended = WaitForSingleObject(thread, 3000) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

void CheckWithModule()
{
    Check(WTgetPackets(nullptr) == -1, "WTgetPackets is -1 before any context");
    Check(GetModuleHandleA("wintab32.dll") == nullptr, "wintab32.dll is not loaded before WTopenDevice");

    Check(WTopenDevice(1) == 0, "WTopenDevice(1) opens a context");
    HMODULE stub = GetModuleHandleA("wintab32.dll");
    Check(stub != nullptr, "WTopenDevice loaded wintab32.dll");
    if (stub == nullptr) return;
    auto getState = StubEntry<StubGetStateFn>(stub, "StubGetState");
    auto queuePacket = StubEntry<StubQueuePacketFn>(stub, "StubQueuePacket");
    Check(getState != nullptr && queuePacket != nullptr, "the loaded wintab32.dll is the test driver");
    if (getState == nullptr || queuePacket == nullptr) return;

    StubWintabState state = {};
    getState(&state);
    Check(state.infoCalls == 1 && state.infoCategory == WTI_DEFSYSCTX, "WTInfoA read the default system context");
    Check(state.openCalls == 1 && state.contextOpen == 1 && state.openEnable == TRUE, "WTOpenA opened one enabled context");
    Check(std::strcmp(state.openContext.lcName, "stub system context") == 0, "the context is built on the default one");
    Check(state.openContext.lcOptions == (CXO_MESSAGES | CXO_SYSTEM), "options: messages and the system cursor");
    Check(state.openContext.lcPktData == (PK_BUTTONS | PK_X | PK_Y | PK_NORMAL_PRESSURE), "packet data: buttons, x, y, pressure");
    Check(state.openContext.lcPktMode == PK_BUTTONS, "relative buttons");
    Check(state.openContext.lcSysMode == 0, "absolute system cursor mode");

    HWND window = state.openWindow;
    Check(IsWindow(window) != 0, "the context is opened on a window");
    Check(IsWindowVisible(window) == 0, "the window is invisible");
    char className[64] = {};
    GetClassNameA(window, className, sizeof className);
    Check(std::strcmp(className, "ReceivePacket") == 0, "the window's class is ReceivePacket");
    WNDCLASSA registered = {};
    Check(GetClassInfoA(g_moduleHandle, "ReceivePacket", &registered) != 0, "the class is registered on the module");
    const DWORD windowThread = GetWindowThreadProcessId(window, nullptr);
    Check(windowThread != 0 && windowThread != GetCurrentThreadId(), "the window belongs to the bridge's own thread");

    queuePacket(3, 100, 200, 300);
    queuePacket(0, 101, 201, 0);
    PenPacket packet = {42, 0, 0, 0};
    Check(WTgetPackets(&packet) == 1, "WTgetPackets hands out the first packet");
    Check(packet.x == 100 && packet.y == 200 && packet.pressure == 300 && packet.buttons == 42,
          "the first packet's x, y and pressure; buttons untouched");
    Check(WTgetPackets(&packet) == 1 && packet.x == 101 && packet.y == 201 && packet.pressure == 0,
          "then the second, oldest first");
    PenPacket untouched = packet;
    Check(WTgetPackets(&packet) == 0, "WTgetPackets is 0 with the queue empty");
    Check(std::memcmp(&packet, &untouched, sizeof packet) == 0, "and writes nothing");

    Check(WTcloseDevice() == 0, "WTcloseDevice ends the thread");
    Check(IsWindow(window) == 0, "the window is destroyed");
    Check(ThreadEnds(windowThread), "the bridge's thread has ended");
    char closed[4] = {};
    Check(GetEnvironmentVariableA("DOV_STUB_WINTAB_CLOSED", closed, sizeof closed) == 1, "WTClose closed the context");
    Check(GetModuleHandleA("wintab32.dll") == nullptr, "wintab32.dll is released");
    Check(GetClassInfoA(g_moduleHandle, "ReceivePacket", &registered) == 0,
          "the class is unregistered with no window left");
    Check(WTgetPackets(&packet) == -1, "WTgetPackets is -1 after the close");

    // Open and close again: a new thread and window on the class registered before.
    Check(WTopenDevice(0) == 0, "a second WTopenDevice opens again");
    Check(WTcloseDevice() == 0, "and WTcloseDevice closes again");
    Check(GetModuleHandleA("wintab32.dll") == nullptr, "wintab32.dll is released again");

    const std::vector<std::string> cycle = {
        "[ WT OPEN DEVICE ][+]", "< MAIN THREAD ><+>", "[ WT OPEN DEVICE ][-], SUCCESS",
        "[ WT CLOSE DEVICE ][+]", "  closing", "< MAIN THREAD ><->", "[ WT CLOSE DEVICE ][-], SUCCESS"};
    std::vector<std::string> expected = cycle;
    expected.insert(expected.end(), cycle.begin(), cycle.end());
    CheckLog(expected, "two open-close cycles");
}

void CheckWithoutModule()
{
    Check(WTopenDevice(0) == 1, "WTopenDevice fails without wintab32.dll");
    Check(GetModuleHandleA("wintab32.dll") == nullptr, "no wintab32.dll is loaded");
    HWND window = FindWindowA("ReceivePacket", nullptr);
    Check(window != nullptr, "the thread's window stays after the failed open");
    const DWORD windowThread = window != nullptr ? GetWindowThreadProcessId(window, nullptr) : 0;
    PenPacket packet = {1, 2, 3, 4};
    Check(WTgetPackets(&packet) == -1 && packet.x == 2, "WTgetPackets is -1 without a context");
    Check(WTcloseDevice() == 0, "WTcloseDevice without a context ends the thread");
    Check(window == nullptr || IsWindow(window) == 0, "the window is destroyed");
    Check(windowThread == 0 || ThreadEnds(windowThread), "the bridge's thread has ended");
    CheckLog({"[ WT OPEN DEVICE ][+]", "< MAIN THREAD ><+>", "[ WT OPEN DEVICE ][-], FAIL no ctx",
              "[ WT CLOSE DEVICE ][+]", "  closing", "< MAIN THREAD ><->", "[ WT CLOSE DEVICE ][-], SUCCESS"},
             "without wintab32.dll");
}

}  // namespace

int main(int argc, char** argv)
{
    const bool withoutModule = argc > 1 && std::strcmp(argv[1], "no-module") == 0;
    // The loader's call for the DLL, made by this host for the statically linked core: the
    // bridge's window class uses the recorded instance.
    DllMain(GetModuleHandleA(nullptr), DLL_PROCESS_ATTACH, nullptr);
    DeleteFileA(kLogPath);
    EnableLog(1);
    if (withoutModule) {
        CheckWithoutModule();
    } else {
        CheckWithModule();
    }
    DeleteFileA(kLogPath);
    return ReportChecks();
}
