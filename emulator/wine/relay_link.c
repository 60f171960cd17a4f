#include "relay_link.h"

#include <winsock2.h>
#include <windows.h>

#include "relay_protocol.h"

struct RelayLink {
    SOCKET socket;
    CRITICAL_SECTION turn;  // one request and its answer at a time
    unsigned char reply[DOV_RELAY_MAX_FRAME];  // the answer, under the turn
};

static DWORD relay_port(const char* service) {
    char key[256];
    DWORD port = 0, size = sizeof port;
    lstrcpyA(key, "System\\CurrentControlSet\\Services\\");
    if (lstrlenA(service) > 200) return 0;
    lstrcatA(key, service);
    lstrcatA(key, "\\Parameters");
    if (RegGetValueA(HKEY_LOCAL_MACHINE, key, "RelayPort", RRF_RT_REG_DWORD, NULL, &port, &size) != ERROR_SUCCESS)
        return 0;
    return port;
}

static int send_all(SOCKET s, const void* data, size_t length) {
    const char* p = (const char*)data;
    while (length > 0) {
        int sent = send(s, p, (int)length, 0);
        if (sent <= 0) return 0;
        p += sent;
        length -= (size_t)sent;
    }
    return 1;
}

static int recv_all(SOCKET s, void* data, size_t length) {
    char* p = (char*)data;
    while (length > 0) {
        int got = recv(s, p, (int)length, 0);
        if (got <= 0) return 0;
        p += got;
        length -= (size_t)got;
    }
    return 1;
}

static int send_frame(SOCKET s, char type, const void* payload, size_t length) {
    unsigned char head[5];
    const unsigned int total = (unsigned int)length + 1;
    head[0] = (unsigned char)total;
    head[1] = (unsigned char)(total >> 8);
    head[2] = (unsigned char)(total >> 16);
    head[3] = (unsigned char)(total >> 24);
    head[4] = (unsigned char)type;
    return send_all(s, head, sizeof head) && (length == 0 || send_all(s, payload, length));
}

// Reads one frame: its type and up to capacity payload bytes (the rest is read and dropped).
// The payload length, or -1 when the connection ended or the frame is malformed.
static int recv_frame(SOCKET s, char* type, void* payload, size_t capacity) {
    unsigned char head[5];
    if (!recv_all(s, head, sizeof head)) return -1;
    const unsigned int total = head[0] | head[1] << 8 | head[2] << 16 | (unsigned int)head[3] << 24;
    if (total < 1 || total > DOV_RELAY_MAX_FRAME) return -1;
    *type = (char)head[4];
    const size_t length = total - 1;
    const size_t kept = length < capacity ? length : capacity;
    if (kept > 0 && !recv_all(s, payload, kept)) return -1;
    char spill[256];
    for (size_t left = length - kept; left > 0;) {
        const size_t n = left < sizeof spill ? left : sizeof spill;
        if (!recv_all(s, spill, n)) return -1;
        left -= n;
    }
    return (int)kept;
}

RelayLink* relay_open(const char* service, char kind, const char* hardwareId) {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return NULL;
    const DWORD port = relay_port(service);
    if (port == 0 || port > 65535) return NULL;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return NULL;
    struct sockaddr_in address;
    ZeroMemory(&address, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((u_short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    BOOL noDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char*)&noDelay, sizeof noDelay);
    if (connect(s, (struct sockaddr*)&address, sizeof address) != 0 ||
        !send_frame(s, kind, hardwareId, lstrlenA(hardwareId))) {
        closesocket(s);
        return NULL;
    }
    RelayLink* link = (RelayLink*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *link);
    if (!link) {
        closesocket(s);
        return NULL;
    }
    link->socket = s;
    InitializeCriticalSection(&link->turn);
    return link;
}

void relay_shutdown(RelayLink* link) {
    if (link) shutdown(link->socket, SD_BOTH);
}

void relay_free(RelayLink* link) {
    if (!link) return;
    closesocket(link->socket);
    DeleteCriticalSection(&link->turn);
    HeapFree(GetProcessHeap(), 0, link);
}

int relay_request(RelayLink* link, char type, const void* payload, size_t length, void* answer,
                  size_t capacity, size_t* answerLength) {
    int done = 0;
    *answerLength = 0;
    if (!link) return 0;
    EnterCriticalSection(&link->turn);
    char replyType = 0;
    int got = -1;
    if (send_frame(link->socket, type, payload, length))
        got = recv_frame(link->socket, &replyType, link->reply, sizeof link->reply);
    if (got >= 1 && replyType == DOV_RELAY_ANSWER) {
        done = link->reply[0] == 1;
        size_t n = (size_t)got - 1;
        if (n > capacity) n = capacity;
        CopyMemory(answer, link->reply + 1, n);
        *answerLength = n;
    }
    LeaveCriticalSection(&link->turn);
    return done;
}

int relay_read_report(RelayLink* link, void* report, size_t capacity) {
    char type = 0;
    for (;;) {
        const int got = recv_frame(link->socket, &type, report, capacity);
        if (got < 0) return -1;
        if (type == DOV_RELAY_REPORT) return got;
    }
}

typedef struct {
    void (*routine)(void*);
    void* argument;
} ThreadStart;

static DWORD WINAPI thread_main(LPVOID parameter) {
    ThreadStart start = *(ThreadStart*)parameter;
    HeapFree(GetProcessHeap(), 0, parameter);
    start.routine(start.argument);
    return 0;
}

int relay_start_thread(void (*routine)(void*), void* argument) {
    ThreadStart* start = (ThreadStart*)HeapAlloc(GetProcessHeap(), 0, sizeof *start);
    if (!start) return 0;
    start->routine = routine;
    start->argument = argument;
    HANDLE thread = CreateThread(NULL, 0, thread_main, start, 0, NULL);
    if (!thread) {
        HeapFree(GetProcessHeap(), 0, start);
        return 0;
    }
    CloseHandle(thread);
    return 1;
}
