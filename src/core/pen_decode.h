// Decoding of plain and legacy pen reports into the host's packet.
#ifndef DOV_CORE_PEN_DECODE_H
#define DOV_CORE_PEN_DECODE_H

#include "dov_uruza.h"

// body is the report without its id byte; the layout is chosen by the input-report length.
void DecodePenReport(PenPacket* out, const unsigned char* body);
// The legacy big-endian form; report is the whole report, id first.
void DecodeLegacyPenReport(PenPacket* out, const unsigned char* report);

#endif
