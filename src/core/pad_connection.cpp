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

// The read event is made by the first getPackets; two first calls at once keep one event and
// close the other.
HANDLE ReadEvent()
{
    HANDLE event = g_readEvent;
    if (event != nullptr) return event;
    HANDLE made = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (g_readEvent.compare_exchange_strong(event, made)) return made;
    if (made != nullptr) CloseHandle(made);
    return event;  // the other call's event
}

void PrepareRead(HANDLE event)
{
    std::memset(&g_readOverlapped, 0, sizeof g_readOverlapped);
    ResetEvent(event);
    g_readOverlapped.hEvent = event;
}

// Whether the read on g_readOverlapped has ended (completed, failed or cancelled); bytes gets
// what a completed read delivered, 0 otherwise.
bool ReadEnded(HANDLE handle, DWORD* bytes)
{
    *bytes = 0;
    if (GetOverlappedResult(handle, &g_readOverlapped, bytes, FALSE)) return true;
    *bytes = 0;
    return GetLastError() != ERROR_IO_INCOMPLETE;
}

// Cancels this thread's read on handle and waits for its end: until then the system may still
// write g_readOverlapped and the report buffer, which the next read reuses. The event may still
// be set by closeDevice's release, so it is cleared and the read looked at again before every
// wait; the read's own end sets it after that and is never missed. A report that completed the
// read before the cancel is not lost: its byte count is returned, 0 otherwise.
DWORD EndPendingRead(HANDLE handle)
{
    CancelIo(handle);
    const HANDLE event = g_readOverlapped.hEvent;
    DWORD bytes = 0;
    while (!ReadEnded(handle, &bytes)) {
        ResetEvent(event);
        if (ReadEnded(handle, &bytes)) break;
        if (WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0) break;
    }
    return bytes;
}

// A plain or legacy report, decoded with the length it was read with.
int ReadPlainReport(PenPacket* packet)
{
    const int length = g_inputReportLength;
    const DWORD bytes = ReadPenReport(g_reportBuffer, static_cast<DWORD>(length));
    if (bytes == 0) return 0;
    if (IsLegacyModel()) {
        DecodeLegacyPenReport(packet, g_reportBuffer);
    } else {
        DecodePenReportOfLength(packet, g_reportBuffer + 1, length);
    }
    return static_cast<int>(bytes);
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

DWORD ReadPenReport(unsigned char* buffer, DWORD length)
{
    // A pad that declares reports longer than the buffer is never read from.
    if (length > REPORT_BUFFER_SIZE) return 0;
    // closeDevice closes the handle only once this reader is idle again; taken out of use
    // already, it starts no read.
    const HANDLE handle = g_readHandle;
    if (!IsOpen(handle)) return 0;

    if (!ReadFile(handle, buffer, length, nullptr, &g_readOverlapped)) {
        // A read that the platform refuses outright (the pad is gone) never signals the event.
        if (GetLastError() != ERROR_IO_PENDING) return 0;
        // A close that began while the read was being started may have set the event before
        // the read reset it: it is not waited for, the read is ended here.
        if (!IsOpen(g_readHandle) ||
            WaitForSingleObject(g_readOverlapped.hEvent, INFINITE) != WAIT_OBJECT_0) {
            return EndPendingRead(handle);
        }
    }

    // Without waiting: a read that closeDevice released is still pending; it is ended here.
    DWORD bytes = 0;
    if (ReadEnded(handle, &bytes)) return bytes;
    return EndPendingRead(handle);
}

extern "C" DOV_API int DOV_CDECL openDevice(void)
{
    std::lock_guard<std::mutex> turn(g_channelLock);
    WriteLog("[ OPEN DEVICE ][+]\n");
    g_statusRead = 0;
    // Whatever this open comes to, the next read starts at a new report: points of a report
    // read before it belong to an earlier connection or to earlier keys.
    g_batchIndex = 0;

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

    WriteLog("[ OPEN DEVICE ][-] SUCCESS\n");
    return 0;
}

extern "C" DOV_API int DOV_CDECL closeDevice(void)
{
    std::lock_guard<std::mutex> turn(g_channelLock);
    WriteLog("[ CLOSE DEVICE ][+]\n");
    g_statusRead = 0;

    // Out of use first: a getPackets that starts from now on returns -1 and starts no read, so
    // a released host loop ends instead of reading again on the handle until the wait gives up.
    // The reader is released at once and leaves while the report mode is switched.
    const HANDLE handle = g_readHandle.exchange(INVALID_HANDLE_VALUE);
    const HANDLE event = g_readEvent;
    if (IsOpen(handle) && event != nullptr) SetEvent(event);

    // Taken for the row that the last discovery made current, whether or not anything is open.
    if (!IsModelEncrypted() && !IsLegacyModel()) {
        WriteLog("  set mouse to ID16\n");
        SetReportMode(REPORT_MODE_ID16);
    }

    if (!IsOpen(handle)) {
        WriteLog("[ CLOSE DEVICE ][-] NONE\n");
        return 0;
    }
    for (int round = 0; round < kReaderPollRounds; ++round) {
        if (g_readerIdle != 0) break;
        Sleep(kReaderPollMs);
    }

    // A released reader has ended its read; closing the handle also ends one that is still
    // pending when the reader did not leave in time.
    CloseHandle(handle);
    if (IsOpen(g_probeHandle)) {
        CloseHandle(g_probeHandle);
        g_probeHandle = INVALID_HANDLE_VALUE;
    }

    WriteLog("[ CLOSE DEVICE ][-] OK\n");
    return 0;
}

extern "C" DOV_API int DOV_STDCALL getPackets(PenPacket* packet)
{
    const HANDLE event = ReadEvent();
    if (!IsOpen(g_readHandle)) return -1;

    // Busy before the handle is looked at again: closeDevice takes the handle out of use before
    // it looks at this flag, so either this call sees the handle gone or closeDevice sees the
    // read and waits for it.
    g_readerIdle = 0;
    if (!IsOpen(g_readHandle)) {
        g_readerIdle = 1;
        return -1;
    }
    PrepareRead(event);
    const int result = IsModelEncrypted() ? ReadEncryptedPoints(packet, g_reportBuffer)
                                          : ReadPlainReport(packet);
    g_readerIdle = 1;
    return result;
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
