// The emulated pad under Wine's own HID stack, seen through hid.dll and SetupAPI as any
// Windows program sees a pad: its interfaces with their attributes and capabilities, a feature
// exchange, and an overlapped input read that the pad answers.
//
//   hid_transport_host <relay port> plain10|encrypting
//
// The relay (dov_pad_relay) runs the pad of that kind; the driver service "dovpad" is
// installed with its device (install_pad). Ends with "N passed, M failed".
#include "relay_control.h"

#include <hidpi.h>

static int g_passed, g_failed;

static void check(int ok, const char* what) {
    if (ok) ++g_passed;
    else ++g_failed;
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
}

typedef struct {
    char path[512];
    HIDD_ATTRIBUTES attributes;
    HIDP_CAPS caps;
} Interface;

// The present interfaces of the vendor, in enumeration order.
static int interfaces_of(USHORT vendorId, Interface* out, int capacity) {
    GUID hid;
    HidD_GetHidGuid(&hid);
    HDEVINFO set = SetupDiGetClassDevsA(&hid, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    SP_DEVICE_INTERFACE_DATA iface;
    iface.cbSize = sizeof iface;
    for (DWORD i = 0; count < capacity && SetupDiEnumDeviceInterfaces(set, NULL, &hid, i, &iface); ++i) {
        char buffer[1024];
        SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail = (SP_DEVICE_INTERFACE_DETAIL_DATA_A*)buffer;
        detail->cbSize = sizeof *detail;
        if (!SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, sizeof buffer, NULL, NULL)) continue;
        HANDLE h = CreateFileA(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
        if (h == INVALID_HANDLE_VALUE) continue;
        Interface* f = &out[count];
        memset(f, 0, sizeof *f);
        f->attributes.Size = sizeof f->attributes;
        PHIDP_PREPARSED_DATA preparsed = NULL;
        if (HidD_GetAttributes(h, &f->attributes) && f->attributes.VendorID == vendorId &&
            HidD_GetPreparsedData(h, &preparsed)) {
            if (HidP_GetCaps(preparsed, &f->caps) == HIDP_STATUS_SUCCESS) {
                strncpy(f->path, detail->DevicePath, sizeof f->path - 1);
                ++count;
            }
            HidD_FreePreparsedData(preparsed);
        }
        CloseHandle(h);
    }
    SetupDiDestroyDeviceInfoList(set);
    return count;
}

static void print_interface(const Interface* f) {
    printf("  %s\n    VID %04X PID %04X, usage page %04X usage %04X, input %u output %u feature %u\n", f->path,
           f->attributes.VendorID, f->attributes.ProductID, f->caps.UsagePage, f->caps.Usage,
           f->caps.InputReportByteLength, f->caps.OutputReportByteLength, f->caps.FeatureReportByteLength);
}

static void hex_of(const unsigned char* bytes, DWORD length, char* out) {
    for (DWORD i = 0; i < length; ++i) sprintf(out + 2 * i, "%02X", bytes[i]);
    out[2 * length] = 0;
}

static void plain_pad(void) {
    Interface found[8];
    check(relay_wait_for_pad(0xD0A1, 2), "a plain pad's two interfaces appear once the driver service runs");
    const int n = interfaces_of(0xD0A1, found, 8);
    const Interface* pen = NULL;
    for (int i = 0; i < n; ++i) {
        print_interface(&found[i]);
        if (found[i].caps.UsagePage == 0x000D) pen = &found[i];
    }
    check(n == 2 && pen, "the plain pad has a pen collection and a control collection");
    if (!pen) return;
    check(pen->attributes.ProductID == 0x0107, "attributes: the pad's product id");
    check(pen->caps.UsagePage == 0x000D && pen->caps.Usage == 1, "caps: usage page 0x0D, usage 1");
    check(pen->caps.InputReportByteLength == 10 && pen->caps.FeatureReportByteLength == 5,
          "caps: input report 10 bytes, feature report 5 bytes, report id included");

    HANDLE control = CreateFileA(pen->path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    check(control != INVALID_HANDLE_VALUE, "the interface opens for reading and writing");
    unsigned char set[5] = {0x02, 0x01, 0x00, 0x00, 0x00};
    unsigned char get[5] = {0x02, 0, 0, 0, 0};
    check(HidD_SetFeature(control, set, sizeof set), "HidD_SetFeature: the maximum X command");
    check(HidD_GetFeature(control, get, sizeof get), "HidD_GetFeature: the pad's answer");
    check(get[0] == 0x02 && (get[1] | get[2] << 8 | get[3] << 16 | get[4] << 24) == 43400,
          "the answer carries the pad's maximum X, 43400");
    char reply[256];
    relay_command("hostreports", reply, sizeof reply);
    check(strcmp(reply, "ok 0201000000") == 0, "the pad received exactly the host's report");
    CloseHandle(control);

    HANDLE reader = CreateFileA(pen->path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, NULL);
    check(reader != INVALID_HANDLE_VALUE, "the interface opens for overlapped reading");
    OVERLAPPED overlapped;
    memset(&overlapped, 0, sizeof overlapped);
    overlapped.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    unsigned char report[64];
    DWORD got = 0;
    const BOOL started = ReadFile(reader, report, 10, &got, &overlapped);
    check(!started && GetLastError() == ERROR_IO_PENDING, "a read with no report waiting is pending");
    check(WaitForSingleObject(overlapped.hEvent, 100) == WAIT_TIMEOUT, "its event stays unset");
    check(!GetOverlappedResult(reader, &overlapped, &got, FALSE) && GetLastError() == ERROR_IO_INCOMPLETE,
          "GetOverlappedResult without waiting: ERROR_IO_INCOMPLETE");
    check(relay_command("send 1234 2345 345 1", reply, sizeof reply), "the pad sends a pen report");
    check(WaitForSingleObject(overlapped.hEvent, 5000) == WAIT_OBJECT_0, "the report completes the read");
    check(GetOverlappedResult(reader, &overlapped, &got, FALSE) && got == 10, "10 bytes read");
    char text[160];
    hex_of(report, got, text);
    check(strcmp(text, reply + 3) == 0, "the bytes read are the pad's report");
    CloseHandle(overlapped.hEvent);
    CloseHandle(reader);
}

static void encrypting_pad(void) {
    Interface found[8];
    check(relay_wait_for_pad(0xD0A1, 6), "an encrypting pad's six interfaces appear, one per top-level collection");
    const int n = interfaces_of(0xD0A1, found, 8);
    for (int i = 0; i < n; ++i) print_interface(&found[i]);
    int usages = 0;
    for (int i = 0; i < n; ++i) {
        const HIDP_CAPS* c = &found[i].caps;
        if (c->UsagePage == 0x000D && c->Usage == 1 && c->InputReportByteLength == 34 && c->FeatureReportByteLength == 5)
            usages |= 1 << 4;
        if (c->UsagePage == 0xFF00 && c->Usage == 1 && c->FeatureReportByteLength == 5) usages |= 1 << 5;
        if (c->UsagePage != 0 || c->Usage > 3) continue;
        static const USHORT input[4] = {2, 0, 33, 2}, output[4] = {2, 4, 33, 2};
        if (c->InputReportByteLength == input[c->Usage] && c->OutputReportByteLength == output[c->Usage])
            usages |= 1 << c->Usage;
    }
    check(usages == 0x3F, "pen, control and data collections 0 to 3 with their report lengths");
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc != 3 || !relay_control_open(atoi(argv[1]))) {
        printf("hid_transport_host: no relay\n0 passed, 1 failed\n");
        return 1;
    }
    if (strcmp(argv[2], "encrypting") == 0) encrypting_pad();
    else plain_pad();
    printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed ? 1 : 0;
}
