/* DOV_URUZA: host-side driver library for a USB pen display or signature pad.
 *
 * A host loads the library, opens the pad with openDevice, takes pen samples with getPackets
 * (one per call; the call blocks until the pad reports) and closes with closeDevice, which may be
 * called from another thread to release a waiting getPackets. The Wintab path (WTopenDevice,
 * WTgetPackets, WTcloseDevice) is an alternative road through the system's wintab32.dll.
 *
 * Results: open and close calls return 0 on success and 1 on failure; query and set calls return
 * 1 on success and 0 on failure; -1 means no device, no connection or no Wintab context.
 */
#ifndef DOV_URUZA_H
#define DOV_URUZA_H

#if defined(_WIN32) && !defined(_WIN64)
#define DOV_STDCALL __stdcall
#define DOV_CDECL __cdecl
#else
#define DOV_STDCALL
#define DOV_CDECL
#endif

#if defined(_WIN32)
#if defined(DOV_URUZA_BUILDING)
/* The module definition file exports the eleven functions by their plain names at their
 * ordinals; dllexport would add the decorated stdcall names beside them. */
#define DOV_API
#else
#define DOV_API __declspec(dllimport)
#endif
#else
#define DOV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The host's packet record. The library never writes buttons; x, y and pressure are written
 * together when a sample is delivered and not at all otherwise. */
typedef struct PenPacket {
    int buttons;
    int x;
    int y;
    int pressure;
} PenPacket;

/* getDeviceInfo types: 1 presence, 2 X range (min, max), 3 Y range (min, max), 4 maximum
 * pressure, 5 vendor name, 6 model name, 8 USB vendor and product ID, 9 the pad's 16-byte
 * identifier, 10 the EDID serial number of the pad's monitor. */

DOV_API int DOV_STDCALL EnableLog(int enable);                       /* ordinal 1 */
DOV_API int DOV_STDCALL WTopenDevice(int systemCursor);              /* ordinal 2 */
DOV_API int DOV_STDCALL getEncryptType(unsigned char* type);         /* ordinal 3 */
DOV_API int DOV_STDCALL setEncryptType(int type);                    /* ordinal 4 */
DOV_API int DOV_CDECL WTcloseDevice(void);                           /* ordinal 5 */
DOV_API int DOV_STDCALL WTgetPackets(PenPacket* packet);             /* ordinal 6 */
DOV_API int DOV_CDECL closeDevice(void);                             /* ordinal 7 */
DOV_API int DOV_STDCALL getDeviceInfo(int type, void* out);          /* ordinal 8 */
DOV_API int DOV_STDCALL getGesture(int a, int b, int c);             /* ordinal 9 */
DOV_API int DOV_STDCALL getPackets(PenPacket* packet);               /* ordinal 10 */
DOV_API int DOV_CDECL openDevice(void);                              /* ordinal 11 */

#ifdef __cplusplus
}
#endif

#endif
