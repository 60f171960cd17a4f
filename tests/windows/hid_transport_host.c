// The emulated pad under Wine's own HID stack, seen through hid.dll and SetupAPI as any
// Windows program sees a pad: its interfaces with their attributes and capabilities, a feature
// exchange, and an overlapped input read that the pad answers.
//
//   hid_transport_host <relay port> plain10|encrypting
//
// The relay (dov_pad_relay) runs the pad of that kind; the driver service "dovpad" is
// installed with its device (install_pad). Ends with "N passed, M failed".
#include "relay_control.h"

static int g_passed, g_failed;

static void check(int ok, const char* what) {
    if (ok) ++g_passed;
    else ++g_failed;
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
}

typedef RelayInterface Interface;

static int interfaces_of(USHORT vendorId, Interface* out, int capacity) {
    return relay_list_interfaces(vendorId, out, capacity);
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

static HANDLE open_reader(const char* path) {
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, NULL);
}

// One overlapped read: 'i' done at once, 'c' pending and completed within waitMs, 'p' still
// pending (cancelled before return), 'f' failed at once; *got and *error say the rest.
static char read_once(HANDLE h, unsigned char* buffer, DWORD length, int waitMs, DWORD* got, DWORD* error) {
    OVERLAPPED o;
    memset(&o, 0, sizeof o);
    o.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    char how;
    *got = 0;
    *error = 0;
    if (ReadFile(h, buffer, length, got, &o)) {
        how = 'i';
    } else if ((*error = GetLastError()) != ERROR_IO_PENDING) {
        how = 'f';
    } else if (WaitForSingleObject(o.hEvent, waitMs) == WAIT_OBJECT_0) {
        how = 'c';
        *error = GetOverlappedResult(h, &o, got, FALSE) ? 0 : GetLastError();
    } else {
        how = 'p';
        CancelIo(h);
        WaitForSingleObject(o.hEvent, 1000);
        *error = GetOverlappedResult(h, &o, got, FALSE) ? 0 : GetLastError();
    }
    CloseHandle(o.hEvent);
    return how;
}

static void send_sample(int i) {
    char line[64];
    snprintf(line, sizeof line, "send %d %d 100 1", 1000 + i, 2000 + i);
    relay_command(line, NULL, 0);
}

// The read semantics of Wine's HID stack, measured on the pad's pen interface; each is printed
// as observed and, where it is known from Windows, checked.
static void read_semantics(const char* path) {
    unsigned char buffer[64];
    DWORD got, error;
    char how;

    HANDLE a = open_reader(path);
    send_sample(1);
    Sleep(100);
    how = read_once(a, buffer, 5, 200, &got, &error);
    printf("observed: a 5-byte read of a 10-byte report: %c, %lu bytes, error %lu\n", how, got, error);
    check((how == 'f' || how == 'c') && error == ERROR_INVALID_USER_BUFFER,
          "a buffer shorter than the report fails with ERROR_INVALID_USER_BUFFER");
    how = read_once(a, buffer, 10, 200, &got, &error);
    printf("observed: the next 10-byte read: %c, %lu bytes, error %lu\n", how, got, error);

    send_sample(2);
    send_sample(3);
    Sleep(100);
    how = read_once(a, buffer, sizeof buffer, 200, &got, &error);
    printf("observed: two reports waiting, a 64-byte read: %c, %lu bytes (x %u)\n", how, got, buffer[1] | buffer[2] << 8);
    check(got == 10 && (buffer[1] | buffer[2] << 8) == 1002, "one report per read, the oldest first");
    how = read_once(a, buffer, sizeof buffer, 200, &got, &error);
    check(got == 10 && (buffer[1] | buffer[2] << 8) == 1003, "the second report with the next read");
    printf("observed: a report waiting when the read starts completes it %s\n", how == 'i' ? "at once" : "pending first");

    HANDLE b = open_reader(path);
    send_sample(4);
    Sleep(100);
    char howA = read_once(a, buffer, 10, 200, &got, &error);
    char howB = read_once(b, buffer, 10, 200, &got, &error);
    printf("observed: one report, two handles: first handle %c, second handle %c\n", howA, howB);
    check(howA != 'p' && howB != 'p', "every open handle receives each report (a buffer per handle)");
    CloseHandle(b);

    for (int i = 0; i < 40; ++i) send_sample(10 + i);
    Sleep(300);
    int kept = 0;
    while (kept < 100 && read_once(a, buffer, 10, 50, &got, &error) != 'p') ++kept;
    printf("observed: 40 reports sent without a read, %d kept for the handle\n", kept);
    CloseHandle(a);

    send_sample(60);
    Sleep(100);
    a = open_reader(path);
    how = read_once(a, buffer, 10, 200, &got, &error);
    printf("observed: a report sent while no handle was open: %s\n", how == 'p' ? "dropped" : "kept");

    OVERLAPPED o;
    memset(&o, 0, sizeof o);
    o.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    ReadFile(a, buffer, 10, &got, &o);
    check(CancelIo(a) && WaitForSingleObject(o.hEvent, 1000) == WAIT_OBJECT_0 &&
              !GetOverlappedResult(a, &o, &got, FALSE) && GetLastError() == ERROR_OPERATION_ABORTED,
          "CancelIo ends a pending read with ERROR_OPERATION_ABORTED");
    ResetEvent(o.hEvent);
    ReadFile(a, buffer, 10, &got, &o);
    CloseHandle(a);
    const int ended = WaitForSingleObject(o.hEvent, 1000) == WAIT_OBJECT_0;
    const BOOL result = GetOverlappedResult(a, &o, &got, FALSE);
    printf("observed: CloseHandle of a pending read: event %s, status %08lx\n", ended ? "set" : "unset",
           (unsigned long)o.Internal);
    check(ended && !result, "CloseHandle ends a pending read: the event is set and the read failed");

    // The pad goes while a read waits (last: the devices are gone for the rest of the run).
    a = open_reader(path);
    ResetEvent(o.hEvent);
    ReadFile(a, buffer, 10, &got, &o);
    check(relay_remove_devices() > 0, "the pad's devices are removed");
    const int released = WaitForSingleObject(o.hEvent, 3000) == WAIT_OBJECT_0;
    const BOOL after = GetOverlappedResult(a, &o, &got, FALSE);
    const DWORD afterError = GetLastError();
    printf("observed: the pad removed while a read waits: event %s, status %08lx, error %lu\n",
           released ? "set" : "unset", (unsigned long)o.Internal, afterError);
    check(released && !after, "removing the pad ends a pending read");
    ResetEvent(o.hEvent);
    const BOOL again = ReadFile(a, buffer, 10, &got, &o);
    const DWORD againError = GetLastError();
    printf("observed: a read on the handle of a removed pad: %s, error %lu\n", again ? "done" : "refused", againError);
    check(relay_wait_interfaces(0xD0A1, 0), "the pad's interfaces are gone");
    CloseHandle(a);
    CloseHandle(o.hEvent);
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
    SetEvent(overlapped.hEvent);  // as closeDevice does to release its reader
    check(!GetOverlappedResult(reader, &overlapped, &got, FALSE) && GetLastError() == ERROR_IO_INCOMPLETE,
          "also after someone else set the event");
    ResetEvent(overlapped.hEvent);
    check(relay_command("send 1234 2345 345 1", reply, sizeof reply), "the pad sends a pen report");
    check(WaitForSingleObject(overlapped.hEvent, 5000) == WAIT_OBJECT_0, "the report completes the read");
    check(GetOverlappedResult(reader, &overlapped, &got, FALSE) && got == 10, "10 bytes read");
    char text[160];
    hex_of(report, got, text);
    check(strcmp(text, reply + 3) == 0, "the bytes read are the pad's report");
    CloseHandle(overlapped.hEvent);
    CloseHandle(reader);
    read_semantics(pen->path);
}

typedef struct {
    HANDLE handle;
    volatile LONG done;
    BOOL result;
} SyncRead;

static DWORD WINAPI sync_read_thread(LPVOID parameter) {
    SyncRead* read = (SyncRead*)parameter;
    unsigned char buffer[8];
    DWORD got = 0;
    read->result = ReadFile(read->handle, buffer, 2, &got, NULL);
    InterlockedExchange(&read->done, 1);
    return 0;
}

// A synchronous read of the acknowledgement collection (as the data channel reads) when the pad
// has nothing to say: it waits, until the pad goes (last: the devices are gone afterwards).
static void synchronous_read(const char* path) {
    SyncRead read = {CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL), 0, TRUE};
    HANDLE thread = CreateThread(NULL, 0, sync_read_thread, &read, 0, NULL);
    Sleep(300);
    printf("observed: a synchronous read with no report waiting: %s after 300 ms\n", read.done ? "returned" : "waits");
    check(!read.done, "a synchronous read waits for a report (it does not fail at once)");
    check(relay_remove_devices() > 0, "the pad's devices are removed");
    check(WaitForSingleObject(thread, 3000) == WAIT_OBJECT_0 && !read.result, "removing the pad fails the waiting read");
    CloseHandle(thread);
    CloseHandle(read.handle);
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
    for (int i = 0; i < n; ++i)
        if (found[i].caps.UsagePage == 0 && found[i].caps.Usage == 0) synchronous_read(found[i].path);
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
