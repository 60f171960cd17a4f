// The wire protocol between the HID minidriver (inside Wine) and the pad relay (a Linux
// program running the emulated pad), over TCP on 127.0.0.1. Shared by C and C++.
//
// Every message is a frame: a 4-byte little-endian length of what follows, a type byte, and
// the payload. A connection begins with one frame that says what it is:
//   DOV_RELAY_REQUESTS  the driver's requests; each request frame gets exactly one reply frame
//   DOV_RELAY_INPUT     input reports, relay to driver, one DOV_RELAY_REPORT frame each
//   DOV_RELAY_CONTROL   a test's commands, one text line each way (see pad_relay.cpp)
// Their payload is the device's hardware id (ASCII), for the relay to tell devices apart.
#ifndef DOV_WINE_RELAY_PROTOCOL_H
#define DOV_WINE_RELAY_PROTOCOL_H

#define DOV_RELAY_REQUESTS 'Q'
#define DOV_RELAY_INPUT 'I'
#define DOV_RELAY_CONTROL 'C'

// Requests: payload as said; reply DOV_RELAY_ANSWER: a status byte (1 done, 0 refused) and
// the answer's bytes.
#define DOV_RELAY_DESCRIBE 'D'     // -> vid (2), pid (2), version (2), report descriptor
#define DOV_RELAY_STRING 'S'       // string id (1) -> UTF-16LE text
#define DOV_RELAY_SET_FEATURE 'F'  // report, id first -> nothing
#define DOV_RELAY_GET_FEATURE 'G'  // report id (1), length (2) -> the report, id first
#define DOV_RELAY_WRITE 'W'        // output report, id first -> nothing
#define DOV_RELAY_ANSWER 'A'

// Input reports: the report, id first.
#define DOV_RELAY_REPORT 'R'

// No frame is longer than this.
#define DOV_RELAY_MAX_FRAME 8192

#endif
