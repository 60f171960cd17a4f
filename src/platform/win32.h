/* The Win32 subset that the library calls, by its Windows names.
 *
 * On Windows this includes the SDK's headers. Elsewhere it declares the same types, constants and
 * functions, written from their documented behaviour, and the simulated machine in sim/ implements
 * them. Wintab's types and constants are declared here on every platform, from the Wintab
 * interface as documented (no SDK ships them).
 */
#ifndef DOV_PLATFORM_WIN32_H
#define DOV_PLATFORM_WIN32_H

#ifdef _WIN32

#include <windows.h>
#include <setupapi.h>
/* The one file that defines DOV_PLATFORM_DEFINE_GUIDS before including this header holds the
 * definitions of the device class GUIDs (GUID_DEVCLASS_MONITOR); everywhere else they are
 * declarations, so no import library has to provide them. */
#ifdef DOV_PLATFORM_DEFINE_GUIDS
#include <initguid.h>
#endif
#include <devguid.h>
/* MinGW's HID headers declare their functions without a C linkage guard. */
#ifdef __cplusplus
extern "C" {
#endif
#include <hidsdi.h>
#include <hidpi.h>
#ifdef __cplusplus
}
#endif
#include <stdio.h>

#else /* the simulated machine */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
/* Turns off C++ name mangling, so that C and C++ sources refer to the simulated functions by the
   same symbols. */
#define SIM_EXTERN_C extern "C"
#else
#define SIM_EXTERN_C
#endif

/* Default visibility keeps these functions exported even from a build that hides its symbols, so
   code in another shared object can still link to them. */
#define SIM_API SIM_EXTERN_C __attribute__((visibility("default")))

#define WINAPI
#define CALLBACK
#define APIENTRY
#define __stdcall
#define __cdecl

/* ---- basic types ---- */
typedef int BOOL;
/* One byte wide, while BOOL is an int. The HidD_ functions return this type, so a pointer to one
   must not be passed off as a pointer to the other. */
typedef unsigned char BOOLEAN;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint16_t USHORT;
/* Fixed at 32 bits instead of using unsigned long, which is 8 bytes on 64-bit Linux but 4 on
   Windows. Structure layouts and wraparound depend on it. */
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef int INT;
typedef char CHAR;
typedef LONG NTSTATUS;
typedef LONG LSTATUS;
typedef WORD ATOM;
typedef DWORD REGSAM;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef intptr_t INT_PTR;
typedef size_t SIZE_T;
/* Message parameters are as wide as a pointer, so a message can carry an address without
   truncating it. */
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef char* LPSTR;
typedef const char* LPCSTR;

typedef void* HANDLE;
typedef HANDLE* PHANDLE;
/* Each of these handles points to its own incomplete struct, so the compiler rejects an HWND where
   an HKEY is expected. HANDLE is a plain void pointer and has no such check. */
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HWND__* HWND;
typedef struct HICON__* HICON;
typedef HICON HCURSOR;
typedef struct HBRUSH__* HBRUSH;
typedef struct HMENU__* HMENU;
typedef struct HKEY__* HKEY;
/* Being a void pointer, this would also compile as an argument of CloseHandle, but a device
   information set is released with SetupDiDestroyDeviceInfoList. */
typedef PVOID HDEVINFO;

#define TRUE 1
#define FALSE 0
/* All bits set, which is not null. CreateFileA reports failure with this value but CreateEventA
   with null, so each result needs its own test. */
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define INFINITE 0xFFFFFFFFu
#define MAX_PATH 260

typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID, *LPGUID;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

/* The system writes to this structure while the operation runs, so it and the data buffer must
   stay in place until the operation has completed or its cancellation has been confirmed. */
typedef struct _OVERLAPPED {
    ULONG_PTR Internal;     /* status of the operation */
    ULONG_PTR InternalHigh; /* bytes transferred */
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;

/* ---- error codes ---- */
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_GEN_FAILURE 31L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_OPERATION_ABORTED 995L
#define ERROR_IO_INCOMPLETE 996L
#define ERROR_IO_PENDING 997L
#define ERROR_DEVICE_NOT_CONNECTED 1167L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_INVALID_USER_BUFFER 1784L

/* ---- files, events, waits ---- */
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
/* Same bit as GENERIC_WRITE, but meant for the flags argument of CreateFileA. Swapping the two
   arguments compiles without a warning. */
#define FILE_FLAG_OVERLAPPED 0x40000000u

#define WAIT_OBJECT_0 0x00000000u
/* Only says that the time ran out: a pending read goes on and still owns its buffer. */
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

SIM_API HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                           LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                           DWORD flagsAndAttributes, HANDLE templateFile);
SIM_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                      LPOVERLAPPED overlapped);
SIM_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                       LPOVERLAPPED overlapped);
SIM_API BOOL CloseHandle(HANDLE object);
SIM_API HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                            LPCSTR name);
SIM_API BOOL SetEvent(HANDLE event);
SIM_API BOOL ResetEvent(HANDLE event);
SIM_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
SIM_API BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred,
                                 BOOL wait);
SIM_API BOOL CancelIo(HANDLE file);
SIM_API void Sleep(DWORD milliseconds);
SIM_API DWORD GetLastError(void);
SIM_API void SetLastError(DWORD error);
SIM_API DWORD GetTickCount(void);
SIM_API BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES security);
SIM_API BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists);

/* The C runtime's file streams on Windows paths: "c:\dir\file" lands in the folder that stands
 * for drive C. Paths without a drive letter are passed through unchanged. */
SIM_API FILE* Win32Fopen(const char* path, const char* mode);
/* Replaces the name from here on, so it has to follow the include of stdio.h, whose own
   declaration would otherwise be renamed too. */
#define fopen Win32Fopen

/* ---- threads ---- */
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);
SIM_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize,
                            LPTHREAD_START_ROUTINE startAddress, LPVOID parameter,
                            DWORD creationFlags, LPDWORD threadId);

/* ---- modules ---- */
typedef INT_PTR(WINAPI* FARPROC)(void);
SIM_API HMODULE LoadLibraryA(LPCSTR fileName);
/* The result has a placeholder signature and must be cast to the function's real type before the
   call, such as the Wintab pointer types at the end of this header. */
SIM_API FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
SIM_API BOOL FreeLibrary(HMODULE module);

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

/* ---- windows and messages ---- */
typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

/* Carries a 16-bit id in a pointer: 32512 becomes address 0x7F00. The result is a number to be
   recognised by its zero upper bits, never a string to read. */
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
/* Equal to IDI_APPLICATION without a clash, because icons and cursors are looked up by different
   functions. */
#define IDC_ARROW MAKEINTRESOURCEA(32512)

#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
/* Reaches a window before WM_CREATE despite its higher number; likewise WM_NCDESTROY comes after
   WM_DESTROY and is the place to drop per-window state. */
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_USER 0x0400

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define WS_OVERLAPPEDWINDOW 0x00CF0000u
/* The constant does not fit a signed int, and the cast turns it into the lowest one, -2147483648. */
#define CW_USEDEFAULT ((int)0x80000000)
/* A window class takes a system colour as its index plus one, here 6, so that index 0 is not
   mistaken for a null brush. */
#define COLOR_WINDOW 5
#define MB_OK 0x00000000u
#define MB_ICONERROR 0x00000010u
#define IDOK 1

SIM_API ATOM RegisterClassA(const WNDCLASSA* wndClass);
SIM_API BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
SIM_API HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                             int x, int y, int width, int height, HWND parent, HMENU menu,
                             HINSTANCE instance, LPVOID param);
SIM_API BOOL UpdateWindow(HWND window);
SIM_API BOOL DestroyWindow(HWND window);
SIM_API BOOL GetMessageA(LPMSG msg, HWND window, UINT msgFilterMin, UINT msgFilterMax);
SIM_API BOOL TranslateMessage(const MSG* msg);
SIM_API LRESULT DispatchMessageA(const MSG* msg);
SIM_API LRESULT DefWindowProcA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
SIM_API void PostQuitMessage(int exitCode);
SIM_API LRESULT SendMessageA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
SIM_API BOOL PostMessageA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
SIM_API int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
SIM_API HICON LoadIconA(HINSTANCE instance, LPCSTR iconName);
SIM_API HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR cursorName);

/* ---- SetupAPI ---- */
#define DIGCF_DEFAULT 0x00000001u
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_ALLCLASSES 0x00000004u
#define DIGCF_PROFILE 0x00000008u
#define DIGCF_DEVICEINTERFACE 0x00000010u
#define DICS_FLAG_GLOBAL 0x00000001u
#define DIREG_DEV 0x00000001u
#define DIREG_DRV 0x00000002u

typedef struct _SP_DEVINFO_DATA {
    /* The caller sets the size before the call, as it tells SetupAPI which layout it is given. */
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef struct _SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;

typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize; /* set to sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A), the fixed header */
    /* Start of a string that runs on past the struct. A path of 20 characters needs 4 + 21 = 25
       bytes, while cbSize stays at the struct's own size, 8 here. */
    CHAR DevicePath[1];
} SP_DEVICE_INTERFACE_DETAIL_DATA_A, *PSP_DEVICE_INTERFACE_DETAIL_DATA_A;

/* {4D36E96E-E325-11CE-BFC1-08002BE10318} */
static const GUID GUID_DEVCLASS_MONITOR = {
    0x4D36E96Eu, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

SIM_API HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND parent,
                                      DWORD flags);
SIM_API BOOL SetupDiEnumDeviceInterfaces(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData,
                                         const GUID* interfaceClassGuid, DWORD memberIndex,
                                         PSP_DEVICE_INTERFACE_DATA deviceInterfaceData);
/* Usually called twice: first without a buffer, which fails with ERROR_INSUFFICIENT_BUFFER but
   gives the required size, then with a buffer of that size. */
SIM_API BOOL SetupDiGetDeviceInterfaceDetailA(
    HDEVINFO deviceInfoSet, PSP_DEVICE_INTERFACE_DATA deviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A deviceInterfaceDetailData, DWORD detailDataSize,
    PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfoData);
SIM_API BOOL SetupDiEnumDeviceInfo(HDEVINFO deviceInfoSet, DWORD memberIndex,
                                   PSP_DEVINFO_DATA deviceInfoData);
/* Failure is INVALID_HANDLE_VALUE, not null. A key obtained here is closed with RegCloseKey. */
SIM_API HKEY SetupDiOpenDevRegKey(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData,
                                  DWORD scope, DWORD hwProfile, DWORD keyType, REGSAM samDesired);
SIM_API BOOL SetupDiDestroyDeviceInfoList(HDEVINFO deviceInfoSet);

/* ---- registry ---- */
#define KEY_READ 0x00020019u
#define REG_NONE 0
#define REG_SZ 1
#define REG_BINARY 3
#define REG_DWORD 4

/* Returns its error code directly. Both length arguments go in as capacities and come back as
   actual lengths, so they must be set again before each call, or a short value leaves too little
   room for the next. */
SIM_API LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameChars,
                              LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataBytes);
SIM_API LSTATUS RegCloseKey(HKEY key);

/* ---- HID ---- */
typedef struct _HIDD_ATTRIBUTES {
    ULONG Size;
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;
} HIDD_ATTRIBUTES, *PHIDD_ATTRIBUTES;

typedef struct _HIDP_PREPARSED_DATA* PHIDP_PREPARSED_DATA;

typedef struct _HIDP_CAPS {
    USHORT Usage;
    USHORT UsagePage;
    /* Counts the report ID byte, so a report with 9 bytes of data has length 10. Read buffers need
       this full size. */
    USHORT InputReportByteLength;
    USHORT OutputReportByteLength;
    USHORT FeatureReportByteLength;
    /* Holds the later fields in place: 5 + 17 = 22 values of 2 bytes put NumberLinkCollectionNodes
       at byte 44. */
    USHORT Reserved[17];
    USHORT NumberLinkCollectionNodes;
    USHORT NumberInputButtonCaps;
    USHORT NumberInputValueCaps;
    USHORT NumberInputDataIndices;
    USHORT NumberOutputButtonCaps;
    USHORT NumberOutputValueCaps;
    USHORT NumberOutputDataIndices;
    USHORT NumberFeatureButtonCaps;
    USHORT NumberFeatureValueCaps;
    USHORT NumberFeatureDataIndices;
} HIDP_CAPS, *PHIDP_CAPS;

/* Success is not zero, so a result must be compared with this constant. */
#define HIDP_STATUS_SUCCESS ((NTSTATUS)0x00110000)
#define HIDP_STATUS_INVALID_PREPARSED_DATA ((NTSTATUS)0xC0110001)

SIM_API void HidD_GetHidGuid(LPGUID hidGuid);
SIM_API BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes);
/* Allocates the data on success; the caller gives it back with HidD_FreePreparsedData after
   reading the capabilities. */
SIM_API BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData);
SIM_API BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData);
SIM_API NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, PHIDP_CAPS capabilities);
SIM_API BOOLEAN HidD_SetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength);
/* The first byte of the buffer must hold the report ID before the call, and the length counts that
   byte. */
SIM_API BOOLEAN HidD_GetFeature(HANDLE device, PVOID reportBuffer, ULONG reportBufferLength);

/* ---- Winsock ---- */
#include <arpa/inet.h> /* htons */

#endif /* _WIN32 */

/* ---- Wintab (declared by us on every platform, from the documented interface) ---- */
#ifndef WINTAB_DECLARED_BY_DOV
#define WINTAB_DECLARED_BY_DOV

typedef struct HCTX__* HCTX;
typedef DWORD WTPKT;
/* Fixed point with 16 fraction bits: 0x00018000 is 1.5. */
typedef DWORD FIX32;

#define LCNAMELEN 40

/* Shared with the tablet driver in binary form, so the order and width of the fields must not
   change. A context is normally filled from WTINFOA, adjusted, then passed to WTOPENA. */
typedef struct tagLOGCONTEXTA {
    char lcName[LCNAMELEN];
    UINT lcOptions;
    UINT lcStatus;
    UINT lcLocks;
    UINT lcMsgBase;
    UINT lcDevice;
    UINT lcPktRate;
    /* Selects by PK_ bits what each packet holds. The driver packs just those fields, so the
       receiving struct must match: X, Y and normal pressure give mask 0x0580 and 12 bytes. */
    WTPKT lcPktData;
    WTPKT lcPktMode;
    WTPKT lcMoveMask;
    DWORD lcBtnDnMask;
    DWORD lcBtnUpMask;
    LONG lcInOrgX;
    LONG lcInOrgY;
    LONG lcInOrgZ;
    LONG lcInExtX;
    LONG lcInExtY;
    LONG lcInExtZ;
    LONG lcOutOrgX;
    LONG lcOutOrgY;
    LONG lcOutOrgZ;
    /* Output range onto which the input range is scaled: input extent 10000 with output extent
       1000 makes ten tablet units one output unit. */
    LONG lcOutExtX;
    LONG lcOutExtY;
    LONG lcOutExtZ;
    FIX32 lcSensX;
    FIX32 lcSensY;
    FIX32 lcSensZ;
    BOOL lcSysMode;
    int lcSysOrgX;
    int lcSysOrgY;
    int lcSysExtX;
    int lcSysExtY;
    FIX32 lcSysSensX;
    FIX32 lcSysSensY;
} LOGCONTEXTA, *PLOGCONTEXTA, *LPLOGCONTEXTA;

#define WTI_DEFCONTEXT 3
#define WTI_DEFSYSCTX 4

#define CXO_SYSTEM 0x0001u
#define CXO_PEN 0x0002u
/* Without this option the context posts no WT_PACKET messages and packets have to be polled. */
#define CXO_MESSAGES 0x0004u

#define PK_CONTEXT 0x0001u
#define PK_STATUS 0x0002u
#define PK_TIME 0x0004u
#define PK_CHANGED 0x0008u
#define PK_SERIAL_NUMBER 0x0010u
#define PK_CURSOR 0x0020u
#define PK_BUTTONS 0x0040u
#define PK_X 0x0080u
#define PK_Y 0x0100u
#define PK_Z 0x0200u
#define PK_NORMAL_PRESSURE 0x0400u

#define WT_DEFBASE 0x7FF0
/* Holds for a context whose lcMsgBase is WT_DEFBASE; another base moves the message number with
   it. */
#define WT_PACKET (WT_DEFBASE + 0)

/* With a null output it only returns the size needed, and 0 means that the information is not
   available. */
typedef UINT(WINAPI* WTINFOA)(UINT category, UINT index, LPVOID output);
typedef HCTX(WINAPI* WTOPENA)(HWND window, LPLOGCONTEXTA context, BOOL enable);
typedef BOOL(WINAPI* WTCLOSE)(HCTX context);
/* Also discards the packets queued before the one asked for, so skipped serials cannot be fetched
   afterwards. */
typedef BOOL(WINAPI* WTPACKET)(HCTX context, UINT serial, LPVOID packet);
typedef int(WINAPI* WTPACKETSGET)(HCTX context, int maxPackets, LPVOID packets);

#endif /* WINTAB_DECLARED_BY_DOV */

#endif /* DOV_PLATFORM_WIN32_H */
