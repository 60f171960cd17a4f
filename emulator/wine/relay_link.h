// The minidriver's connection to the pad relay: plain C over Winsock and Win32 threads, kept
// apart from the kernel headers of hid_minidriver.c (they cannot be mixed with windows.h).
#ifndef DOV_WINE_RELAY_LINK_H
#define DOV_WINE_RELAY_LINK_H

#include <stddef.h>

typedef struct RelayLink RelayLink;

// Connects to the relay on 127.0.0.1 at the port the set-up program wrote under the service's
// Parameters key; kind is DOV_RELAY_REQUESTS or DOV_RELAY_INPUT. Null when it cannot.
RelayLink* relay_open(const char* service, char kind, const char* hardwareId);
// Closes the connection; a reader blocked in relay_read_report returns -1.
void relay_shutdown(RelayLink* link);
void relay_free(RelayLink* link);

// One request and its answer; the answer's bytes (at most capacity) go to answer, their count
// to *answerLength. 1 when the relay did it, 0 when it refused or the connection failed.
int relay_request(RelayLink* link, char type, const void* payload, size_t length, void* answer,
                  size_t capacity, size_t* answerLength);

// Blocks for the next input report; its length, or -1 when the connection has ended.
int relay_read_report(RelayLink* link, void* report, size_t capacity);

// Runs routine(argument) on a thread of its own; 0 when the thread cannot be started.
int relay_start_thread(void (*routine)(void*), void* argument);

#endif
