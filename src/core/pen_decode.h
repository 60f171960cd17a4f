// Decoding of plain and legacy pen reports into the host's packet.
#ifndef DOV_CORE_PEN_DECODE_H
#define DOV_CORE_PEN_DECODE_H

#include "dov_uruza.h"

// body is the report without its id byte; the layout is chosen by g_inputReportLength.
void DecodePenReport(PenPacket* out, const unsigned char* body);
// The same for an explicit report length: 10, 14 or 34 bytes; any other length writes nothing.
// body must hold at least 13 bytes for 14, 8 for 34 and 7 for 10.
void DecodePenReportOfLength(PenPacket* out, const unsigned char* body, int reportLength);
// The legacy big-endian form; report is the whole report, id first (8 bytes are read).
void DecodeLegacyPenReport(PenPacket* out, const unsigned char* report);

#endif
