// Pen-report layouts. Every field is unsigned; the 14-byte form's high parts are sums of two
// bytes, not bit fields, because that is how the pad builds them.
#include "pen_decode.h"

#include "discovery.h"

namespace {

int Word(const unsigned char* p)
{
    return p[0] + 256 * p[1];
}

bool PressureValid(unsigned char status)
{
    return (status & 7) == 7;
}

void Deliver(PenPacket* out, int x, int y, unsigned char status, int pressure)
{
    out->x = x;
    out->y = y;
    out->pressure = PressureValid(status) ? pressure : 0;
}

}  // namespace

void DecodePenReportOfLength(PenPacket* out, const unsigned char* body, int reportLength)
{
    switch (reportLength) {
    case 10:
        Deliver(out, Word(body), Word(body + 2), body[4], Word(body + 5));
        break;
    case 14:
        Deliver(out, Word(body) + 65536 * (body[2] + 16 * body[3]),
                Word(body + 4) + 65536 * (body[6] + 16 * body[7]), body[8], Word(body + 9));
        break;
    case 34:  // one PenPoint
        Deliver(out, Word(body) + 65536 * (body[7] >> 4), Word(body + 2) + 65536 * (body[7] & 0x0F),
                body[4], Word(body + 5));
        break;
    default:
        break;
    }
}

void DecodePenReport(PenPacket* out, const unsigned char* body)
{
    DecodePenReportOfLength(out, body, g_inputReportLength);
}

void DecodeLegacyPenReport(PenPacket* out, const unsigned char* report)
{
    const int word = report[6] * 256 + report[7];
    out->x = report[2] * 256 + report[3];
    out->y = report[4] * 256 + report[5];
    // 0x0020 is the pad's "pen lifted" word.
    out->pressure = word == 0x0020 ? 0 : word >> 5;
}
