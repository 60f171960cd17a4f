// The pad connection behind openDevice, closeDevice and getPackets, and the state the
// exports share.
#ifndef DOV_CORE_PAD_CONNECTION_H
#define DOV_CORE_PAD_CONNECTION_H

#include <atomic>

#include "win32.h"

constexpr int REPORT_BUFFER_SIZE = 260;

extern std::atomic<HANDLE> g_readHandle;
extern OVERLAPPED g_readOverlapped;
extern std::atomic<HANDLE> g_readEvent;
extern std::atomic<int> g_readerIdle;
extern unsigned char g_reportBuffer[REPORT_BUFFER_SIZE];
extern int g_batchIndex;
extern unsigned char g_encryptionType;
extern int g_logEnabled;
extern HINSTANCE g_moduleHandle;
extern char g_sdkLibVersion[16];
extern char g_versionLine[128];

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
void GetSdkLibVersion(char* buffer);

#endif
