// A Windows test program's side of the pad relay: the control connection (one text line each
// way, see pad_relay.cpp) and the driver service that brings the pad's devices up and down.
// Header-only so that each test host compiles it in; Winsock and the service manager only.
#ifndef DOV_WINE_RELAY_CONTROL_H
#define DOV_WINE_RELAY_CONTROL_H

#include <winsock2.h>
#include <windows.h>
#include <setupapi.h>
// MinGW's HID header has no C linkage guard of its own.
#ifdef __cplusplus
extern "C" {
#endif
#include <hidsdi.h>
#include <hidpi.h>
#ifdef __cplusplus
}
#endif
#include <stdio.h>
#include <string.h>

#include "relay_protocol.h"

static SOCKET g_relayControl = INVALID_SOCKET;

// Connects to the relay at 127.0.0.1:port; 0 when it cannot.
static inline int relay_control_open(int port) {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 0;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return 0;
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((u_short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    unsigned char hello[6] = {2, 0, 0, 0, DOV_RELAY_CONTROL, 'T'};
    if (connect(s, (struct sockaddr*)&address, sizeof address) != 0 ||
        send(s, (const char*)hello, sizeof hello, 0) != (int)sizeof hello) {
        closesocket(s);
        return 0;
    }
    g_relayControl = s;
    return 1;
}

// Sends one command line and reads the answer line into reply (without its line end). 1 when
// the answer begins with "ok".
static inline int relay_command(const char* line, char* reply, size_t capacity) {
    char local[2048];
    if (!reply) {
        reply = local;
        capacity = sizeof local;
    }
    reply[0] = 0;
    if (g_relayControl == INVALID_SOCKET) return 0;
    send(g_relayControl, line, (int)strlen(line), 0);
    send(g_relayControl, "\n", 1, 0);
    size_t n = 0;
    char c;
    while (recv(g_relayControl, &c, 1, 0) == 1 && c != '\n')
        if (n + 1 < capacity) reply[n++] = c;
    reply[n] = 0;
    return strncmp(reply, "ok", 2) == 0;
}

// Starts (start 1) or stops (start 0) the pad's driver service and waits until the service
// manager says it is running or stopped; 1 when it got there within the time.
static inline int relay_driver_service(int start) {
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (!manager) return 0;
    SC_HANDLE service = OpenServiceA(manager, "dovpad", SERVICE_ALL_ACCESS);
    CloseServiceHandle(manager);
    if (!service) return 0;
    SERVICE_STATUS status;
    if (start) StartServiceA(service, 0, NULL);
    else ControlService(service, SERVICE_CONTROL_STOP, &status);
    const DWORD wanted = start ? SERVICE_RUNNING : SERVICE_STOPPED;
    int reached = 0;
    for (int i = 0; i < 500 && !reached; ++i) {
        if (QueryServiceStatus(service, &status) && status.dwCurrentState == wanted) reached = 1;
        else Sleep(10);
    }
    CloseServiceHandle(service);
    return reached;
}

// One present HID interface as hid.dll describes it.
typedef struct {
    char path[512];
    HIDD_ATTRIBUTES attributes;
    HIDP_CAPS caps;
} RelayInterface;

// The present HID interfaces of the vendor, in enumeration order, up to capacity of them
// (out may be null to count only); their number.
static inline int relay_list_interfaces(USHORT vendorId, RelayInterface* out, int capacity) {
    GUID hid;
    HidD_GetHidGuid(&hid);
    HDEVINFO set = SetupDiGetClassDevsA(&hid, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    SP_DEVICE_INTERFACE_DATA iface;
    iface.cbSize = sizeof iface;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, NULL, &hid, i, &iface); ++i) {
        char buffer[1024];
        SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail = (SP_DEVICE_INTERFACE_DETAIL_DATA_A*)buffer;
        detail->cbSize = sizeof *detail;
        if (!SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, sizeof buffer, NULL, NULL)) continue;
        HANDLE h = CreateFileA(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
        if (h == INVALID_HANDLE_VALUE) continue;
        RelayInterface f;
        memset(&f, 0, sizeof f);
        f.attributes.Size = sizeof f.attributes;
        PHIDP_PREPARSED_DATA preparsed = NULL;
        if (HidD_GetAttributes(h, &f.attributes) && f.attributes.VendorID == vendorId &&
            HidD_GetPreparsedData(h, &preparsed)) {
            if (HidP_GetCaps(preparsed, &f.caps) == HIDP_STATUS_SUCCESS) {
                lstrcpynA(f.path, detail->DevicePath, sizeof f.path);
                if (out && count < capacity) out[count] = f;
                ++count;
            }
            HidD_FreePreparsedData(preparsed);
        }
        CloseHandle(h);
    }
    SetupDiDestroyDeviceInfoList(set);
    return count;
}

static inline int relay_count_interfaces(USHORT vendorId) { return relay_list_interfaces(vendorId, NULL, 0); }

// Waits until exactly count interfaces of the vendor are present; 1 when they are.
static inline int relay_wait_interfaces(USHORT vendorId, int count) {
    for (int i = 0; i < 500; ++i) {
        if (relay_count_interfaces(vendorId) == count) return 1;
        Sleep(10);
    }
    return 0;
}

// Removes every root device of the pad's driver (ROOT\DOVPAD\nnnn) as a device manager does
// (DIF_REMOVE): Wine stops their stack, pending reads end and the interfaces go. The number
// of devices removed, -1 when one could not be.
static inline int relay_remove_devices(void) {
    HDEVINFO set = SetupDiGetClassDevsA(NULL, "ROOT", NULL, DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE) return -1;
    SP_DEVINFO_DATA device;
    device.cbSize = sizeof device;
    int removed = 0;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        char id[256];
        if (!SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, NULL)) continue;
        if (_strnicmp(id, "ROOT\\DOVPAD\\", 12) != 0) continue;
        if (!SetupDiCallClassInstaller(DIF_REMOVE, set, &device)) removed = -1;
        else if (removed >= 0) ++removed;
    }
    SetupDiDestroyDeviceInfoList(set);
    return removed;
}

// Waits for the pad's interfaces: the relay was given its pad before Wine started, and the
// driver service (started here unless Wine already started it for the device) brings them up.
// Wine 8 neither stops a driver that has devices nor starts one for devices added while it
// runs, so one run of a program sees one pad (install_pad makes the devices before Wine starts).
static inline int relay_wait_for_pad(USHORT vendorId, int interfaces) {
    return relay_driver_service(1) && relay_wait_interfaces(vendorId, interfaces);
}

#endif
