// The module's entry routine and the exports that open, read and close the pad connection.
#include "pad_connection.h"

#include <cstdio>
#include <cstring>

#include "authentication.h"
#include "credentials.h"
#include "discovery.h"
#include "encrypted_reports.h"
#include "log.h"
#include "model_table.h"
#include "pen_decode.h"
#include "wintab_bridge.h"

std::atomic<HANDLE> g_readHandle{INVALID_HANDLE_VALUE};
OVERLAPPED g_readOverlapped = {};
std::atomic<HANDLE> g_readEvent{nullptr};
std::atomic<int> g_readerIdle{0};
unsigned char g_reportBuffer[REPORT_BUFFER_SIZE] = {};
int g_batchIndex = 0;
unsigned char g_encryptionType = 1;
std::atomic<int> g_logEnabled{0};
HINSTANCE g_moduleHandle = nullptr;
char g_sdkLibVersion[16] = {};
char g_versionLine[128] = {};

namespace {

const char kSdkLibVersion[] = "1.0.0.15";
constexpr int kReaderPollRounds = 300;
constexpr DWORD kReaderPollMs = 10;

bool IsOpen(HANDLE handle)
{
    return handle != INVALID_HANDLE_VALUE && handle != nullptr;
}

// The open steps of an encrypting model; 0 on success, 1 after the failing step's line.
int OpenEncryptingModel()
{
    GetSdkLibVersion(g_sdkLibVersion);
    std::snprintf(g_versionLine, sizeof g_versionLine, "[ OPEN DEVICE ] SDK LIB VERSION: %s\n",
                  g_sdkLibVersion);
    WriteLog(g_versionLine);

    if (!SetEncryptionType(g_encryptionType)) {
        WriteLog("[ OPEN DEVICE ] SetEncryptionType FAIL!!!\n");
        return 1;
    }
    if (!SDK_Certificate(g_credentialBlob)) {
        WriteLog("[ OPEN DEVICE ] Certificate FAIL!!!\n");
        return 1;
    }
    if (!SDK_GetKey()) {
        WriteLog("[ OPEN DEVICE ] GetKey FAIL!!!\n");
        return 1;
    }
    return 0;
}

void PrepareRead()
{
    std::memset(&g_readOverlapped, 0, sizeof g_readOverlapped);
    HANDLE event = g_readEvent;
    if (event == nullptr) {
        event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        g_readEvent = event;
    } else {
        ResetEvent(event);
    }
    g_readOverlapped.hEvent = event;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    g_moduleHandle = instance;
    // A module unloaded by FreeLibrary (reserved null) takes its window class with it, so that
    // the module loaded again can register its own; at process exit nothing needs releasing.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) UnregisterReceivePacketClass();
    return TRUE;
}

void GetSdkLibVersion(char* buffer)
{
    std::memcpy(buffer, kSdkLibVersion, sizeof kSdkLibVersion);
}

DWORD ReadPenReport(DWORD length)
{
    // A pad that declares reports longer than the buffer is never read from.
    if (length > sizeof g_reportBuffer) return 0;

    // A read that the platform refuses outright (the pad is gone, the handle was closed under
    // us) never signals the event, so it is not waited for.
    if (!ReadFile(g_readHandle, g_reportBuffer, length, nullptr, &g_readOverlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
        return 0;
    }
    if (WaitForSingleObject(g_readOverlapped.hEvent, INFINITE) != WAIT_OBJECT_0) return 0;

    // Without waiting: a read that closeDevice released is still pending and yields nothing.
    DWORD bytes = 0;
    if (!GetOverlappedResult(g_readHandle, &g_readOverlapped, &bytes, FALSE)) return 0;
    return bytes;
}

extern "C" DOV_API int DOV_CDECL openDevice(void)
{
    WriteLog("[ OPEN DEVICE ][+]\n");
    g_statusRead = 0;

    if (!IsOpen(g_readHandle)) {
        g_readerIdle = 1;
        GetDeviceStatus(1);
        g_readHandle = CreateFileA(g_devicePath.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr);
        if (!IsOpen(g_readHandle)) {
            g_readHandle = INVALID_HANDLE_VALUE;
            WriteLog("[ OPEN DEVICE ][-] FAIL!!!\n");
            return 1;
        }
    }

    if (IsModelEncrypted()) {
        if (OpenEncryptingModel() != 0) return 1;
    } else if (!IsLegacyModel()) {
        WriteLog("  set mouse to ID2\n");
        SetReportMode(REPORT_MODE_ID2);
    }

    g_batchIndex = 0;
    WriteLog("[ OPEN DEVICE ][-] SUCCESS\n");
    return 0;
}

extern "C" DOV_API int DOV_CDECL closeDevice(void)
{
    WriteLog("[ CLOSE DEVICE ][+]\n");
    g_statusRead = 0;

    // Taken for the row that the last discovery made current, whether or not anything is open.
    if (!IsModelEncrypted() && !IsLegacyModel()) {
        WriteLog("  set mouse to ID16\n");
        SetReportMode(REPORT_MODE_ID16);
    }

    if (!IsOpen(g_readHandle)) {
        WriteLog("[ CLOSE DEVICE ][-] NONE\n");
        return 0;
    }

    HANDLE event = g_readEvent;
    if (event != nullptr) SetEvent(event);
    for (int round = 0; round < kReaderPollRounds; ++round) {
        if (g_readerIdle != 0) break;
        Sleep(kReaderPollMs);
    }

    // Closing the handle also ends a read that is still pending.
    CloseHandle(g_readHandle.exchange(INVALID_HANDLE_VALUE));
    if (IsOpen(g_probeHandle)) {
        CloseHandle(g_probeHandle);
        g_probeHandle = INVALID_HANDLE_VALUE;
    }

    WriteLog("[ CLOSE DEVICE ][-] OK\n");
    return 0;
}

extern "C" DOV_API int DOV_STDCALL getPackets(PenPacket* packet)
{
    PrepareRead();
    if (!IsOpen(g_readHandle)) return -1;

    g_readerIdle = 0;
    if (IsModelEncrypted()) {
        const int result = ReadEncryptedPoints(packet, g_reportBuffer);
        g_readerIdle = 1;
        return result;
    }

    const DWORD bytes = ReadPenReport(static_cast<DWORD>(g_inputReportLength));
    if (bytes == 0) {
        g_readerIdle = 1;
        return 0;
    }
    if (IsLegacyModel()) {
        DecodeLegacyPenReport(packet, g_reportBuffer);
    } else {
        DecodePenReport(packet, g_reportBuffer + 1);
    }
    g_readerIdle = 1;
    return static_cast<int>(bytes);
}

extern "C" DOV_API int DOV_STDCALL getGesture(int a, int b, int c)
{
    (void)a;
    (void)b;
    (void)c;
    return 1;
}

extern "C" DOV_API int DOV_STDCALL EnableLog(int enable)
{
    g_logEnabled = enable;
    return enable;
}
