// Discovery and the control channel against collections whose identities, usages, usage pages
// and report lengths (0 to 4096) all come from the input, and whose every feature-report
// answer and failure does too. Oracles: no handle held after any step, the matched collection
// passes the pen-report test, and every value taken from an answer is that answer's.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "discovery.h"
#include "fuzz_support.h"
#include "machine.h"
#include "model_table.h"
#include "pad_connection.h"
#include "scripted_pad.h"

namespace {

using Bytes = std::vector<uint8_t>;

// caps is the copy that the checks compare the library's globals with; id leads to the device
// path.
struct Attached {
    machine::DeviceId id;
    machine::HidCollection caps;
};

// Byte i of a reply as the library sees it: the buffer is zeroed before the exchange, so a
// report shorter than i + 1 bytes leaves it 0.
uint8_t At(const Bytes& reply, size_t i) { return i < reply.size() ? reply[i] : 0; }

int Maximum(const Bytes& reply)
{
    // The recorded reply is as long as the buffer the library passed, so its size tells which form
    // applies. Bytes 10 27 00 00 from byte 1 on give 0x2710, or 10000. At other lengths two bytes
    // are read, so the maximum is at most 65535. Combining as uint32_t keeps a high fourth byte
    // from being shifted into an int's sign bit.
    if (reply.size() == CTRL_MIN_REPORT_SIZE)
        return static_cast<int>(static_cast<uint32_t>(At(reply, 1)) | static_cast<uint32_t>(At(reply, 2)) << 8 |
                                static_cast<uint32_t>(At(reply, 3)) << 16 | static_cast<uint32_t>(At(reply, 4)) << 24);
    return At(reply, 1) | At(reply, 2) << 8;
}

bool PassesPenTest(const machine::HidCollection& c)
{
    return c.usage == 1 && IsPadUsagePage(c.usagePage) && c.featureReportLength != 0 && c.inputReportLength != 0;
}

bool HasRow(const machine::HidCollection& c, int row)
{
    return g_modelTable[row].vid == c.vendorId && g_modelTable[row].pid == c.productId;
}

void CheckStatus(FuzzedDataProvider& input, const std::vector<Attached>& pad)
{
    const int forOpen = input.ConsumeBool() ? 1 : 0;
    // While a legacy row is current, a status call takes any collection of a known row.
    const bool fallback = !forOpen && IsLegacyModel();
    // fallback has to be taken before this call, because g_modelIndex is read below as the row the
    // call found.
    const int status = GetDeviceStatus(forOpen);
    if (status != 0) return;
    bool matched = false;
    for (const Attached& a : pad) {
        if (!HasRow(a.caps, g_modelIndex)) continue;
        // An open must name the very collection it matched, since two collections can share a row;
        // a status call is not held to the path.
        if (forOpen && machine::devicePath(a.id) != g_devicePath) continue;
        if (PassesPenTest(a.caps) && g_inputReportLength == a.caps.inputReportLength) matched = true;
        // On the fallback the row alone qualifies, whatever the usage, page or report lengths.
        if (fallback) matched = true;
    }
    FUZZ_CHECK(matched, "GetDeviceStatus(%d) found row %d (path %s) but no collection of the pad qualifies", forOpen,
               g_modelIndex.load(), g_devicePath.c_str());
}

// Runs one drawn command and, when it returns 1, checks it against the recorded replies. Failed
// feature reads record nothing, so the counts are of answers, not attempts, and talk must be empty
// on entry.
void CheckCommand(FuzzedDataProvider& input, dov_fuzz::Conversation& talk)
{
    const auto& replies = talk.featureReplies;
    switch (input.ConsumeIntegralInRange(0, 4)) {
    case 0: {
        int x = -7, y = -7;
        if (GetMaxXY(&x, &y) != 1) return;
        // The count comes first because the next check indexes both replies.
        FUZZ_CHECK(replies.size() == 2, "%zu answers for two questions", replies.size());
        FUZZ_CHECK(x == Maximum(replies[0]) && y == Maximum(replies[1]), "maxima %d, %d not as answered", x, y);
        break;
    }
    case 1: {
        int pressure = -7;
        if (GetMaxPressure(&pressure) != 1) return;
        // Pressure takes bytes 1 and 2 at every report length, with no four-byte form as in
        // Maximum.
        FUZZ_CHECK(replies.size() == 1 && pressure == (At(replies[0], 1) | At(replies[0], 2) << 8),
                   "pressure %d not as answered", pressure);
        break;
    }
    case 2:
        if (SetReportMode(input.ConsumeBool() ? REPORT_MODE_ID2 : REPORT_MODE_ID16) == 1)
            FUZZ_CHECK(replies.size() == 1, "report mode set with %zu answers", replies.size());
        break;
    case 3: {
        const int result = SetEncryptionType(input.ConsumeIntegral<uint8_t>());
        if (result == 1)
            FUZZ_CHECK(replies.size() == 1 && At(replies[0], 1) == CTRL_REPLY_MARKER[0] &&
                           At(replies[0], 2) == CTRL_REPLY_MARKER[1],
                       "encryption type accepted without the reply marker");
        break;
    }
    default: {
        unsigned char type = 0xEE;
        if (GetEncryptionType(&type) != 1) {
            // type still holds its starting 0xEE unless the call wrote to it, so a refusal must
            // leave the caller's value alone.
            FUZZ_CHECK(type == 0xEE, "a refused answer wrote the encryption type");
            return;
        }
        // Only byte 2 is compared with the marker here, as byte 1 carries the type itself.
        FUZZ_CHECK(replies.size() == 1 && At(replies[0], 2) == CTRL_REPLY_MARKER[1] && type == At(replies[0], 1),
                   "encryption type %u not as answered", type);
        break;
    }
    }
}

void OneInput(FuzzedDataProvider& input)
{
    auto script = std::make_shared<dov_fuzz::Script>(input);
    std::vector<Attached> pad;
    const int count = input.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < count; ++i) {
        const machine::HidCollection caps = dov_fuzz::DrawCollection(input);
        pad.push_back({dov_fuzz::AttachScripted(caps, script, i), caps});
    }
    EnableLog(input.ConsumeIntegralInRange(0, 7) == 0 ? 1 : 0);
    const int baseline = machine::openHandleCount();

    // Globals set by one step stay for the next, as the reset comes only between inputs, so a
    // command can run on the row an earlier status call found.
    for (int step = 0; step < 8 && input.remaining_bytes() > 0; ++step) {
        script->conversation().clear();
        if (input.ConsumeIntegralInRange(0, 3) == 0)
            CheckStatus(input, pad);
        else
            CheckCommand(input, script->conversation());
        FUZZ_CHECK(machine::openHandleCount() == baseline, "step %d left %d handles open", step,
                   machine::openHandleCount() - baseline);
        // The two handles have different empty values: null for control, INVALID_HANDLE_VALUE for
        // the probe.
        FUZZ_CHECK(g_ctrlHandle == nullptr && g_probeHandle == INVALID_HANDLE_VALUE,
                   "step %d left the control or probe handle set", step);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return dov_fuzz::RunIsolated(data, size, OneInput);
}
