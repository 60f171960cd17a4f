// The pen-report decoders on reports of every length a pad may declare, each in a buffer of
// exactly its length (so that a read past the report is an AddressSanitizer error), the
// packet checked against the layouts' formulas.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "pen_decode.h"

namespace {

int Word(const std::vector<uint8_t>& r, size_t at) { return r[at] | r[at + 1] << 8; }

// The packet a report of this length gives, from the wire layouts; false for lengths that
// carry no sample (the decoder writes nothing then).
bool Expected(const std::vector<uint8_t>& r, PenPacket* p)
{
    const auto pressure = [&](size_t status, size_t at) { return (r[status] & 7) == 7 ? Word(r, at) : 0; };
    switch (r.size()) {
    case 10:
        *p = {p->buttons, Word(r, 1), Word(r, 3), pressure(5, 6)};
        return true;
    case 14:
        *p = {p->buttons, Word(r, 1) + 65536 * (r[3] + 16 * r[4]), Word(r, 5) + 65536 * (r[7] + 16 * r[8]),
              pressure(9, 10)};
        return true;
    case 34:
        *p = {p->buttons, Word(r, 1) + 65536 * (r[8] >> 4), Word(r, 3) + 65536 * (r[8] & 0x0F), pressure(5, 6)};
        return true;
    default:
        return false;
    }
}

bool Same(const PenPacket& a, const PenPacket& b)
{
    return a.buttons == b.buttons && a.x == b.x && a.y == b.y && a.pressure == b.pressure;
}

void CheckPlain(FuzzedDataProvider& input)
{
    // The lengths the decoder knows, and any other a pad may declare.
    static const int kLengths[] = {10, 14, 34};
    const size_t pick = input.ConsumeIntegralInRange<size_t>(0, 3);
    const int length = pick < 3 ? kLengths[pick] : input.ConsumeIntegralInRange(1, 300);
    std::vector<uint8_t> report = input.ConsumeBytes<uint8_t>(static_cast<size_t>(length));
    report.resize(static_cast<size_t>(length), 0);

    // The body is the report without its id: exactly length - 1 bytes of their own.
    std::vector<uint8_t> body(report.begin() + 1, report.end());
    PenPacket packet = {0x11111111, -1, -2, -3};
    const PenPacket before = packet;
    DecodePenReportOfLength(&packet, body.data(), length);

    PenPacket expected = before;
    if (Expected(report, &expected)) {
        FUZZ_CHECK(Same(packet, expected), "length %d: got (%d, %d, %d), formulas give (%d, %d, %d)", length,
                   packet.x, packet.y, packet.pressure, expected.x, expected.y, expected.pressure);
    } else {
        FUZZ_CHECK(Same(packet, before), "length %d carries no sample but the packet was written", length);
    }
}

void CheckLegacy(FuzzedDataProvider& input)
{
    std::vector<uint8_t> report = input.ConsumeBytes<uint8_t>(8);
    report.resize(8, 0);
    PenPacket packet = {0x22222222, -1, -2, -3};
    DecodeLegacyPenReport(&packet, report.data());
    const int word = report[6] << 8 | report[7];
    FUZZ_CHECK(packet.buttons == 0x22222222, "the legacy decoder wrote the buttons");
    FUZZ_CHECK(packet.x == (report[2] << 8 | report[3]) && packet.y == (report[4] << 8 | report[5]),
               "legacy coordinates (%d, %d)", packet.x, packet.y);
    FUZZ_CHECK(packet.pressure == (word == 0x0020 ? 0 : word >> 5), "legacy pressure %d from word 0x%04X",
               packet.pressure, word);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool())
        CheckLegacy(input);
    else
        CheckPlain(input);
    return 0;
}
