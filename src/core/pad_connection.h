// The pad connection behind openDevice, closeDevice and getPackets, and the state the
// exports share.
#ifndef DOV_CORE_PAD_CONNECTION_H
#define DOV_CORE_PAD_CONNECTION_H

#include <atomic>

#include "dov_uruza.h"
#include "win32.h"

constexpr int REPORT_BUFFER_SIZE = 260;

// Shared with a closeDevice on another thread (g_readHandle, g_readEvent, g_readerIdle) and
// with the Wintab thread (g_logEnabled).
extern std::atomic<HANDLE> g_readHandle;
extern OVERLAPPED g_readOverlapped;
extern std::atomic<HANDLE> g_readEvent;
extern std::atomic<int> g_readerIdle;
extern unsigned char g_reportBuffer[REPORT_BUFFER_SIZE];
extern int g_batchIndex;
extern unsigned char g_encryptionType;
extern std::atomic<int> g_logEnabled;
extern HINSTANCE g_moduleHandle;
extern char g_sdkLibVersion[16];
extern char g_versionLine[128];

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
void GetSdkLibVersion(char* buffer);

// One overlapped read of length bytes from g_readHandle into buffer (REPORT_BUFFER_SIZE bytes)
// with g_readOverlapped and g_readEvent (which the caller has prepared), waiting without time
// limit. Returns the byte count: 0 when the read was refused, released by closeDevice or failed,
// and when length does not fit the report buffer (nothing is read then). No read is left
// pending on return, so the OVERLAPPED and the buffer are free for the next one.
DWORD ReadPenReport(unsigned char* buffer, DWORD length);

#endif
