// The data channel's three exchanges (certificate, key message, pad identifier) against a pad
// whose collections, reports, report lengths and acknowledgements all come from the input.
// Oracles: no handle left open after an exchange, every buffer exactly as large as its
// contents (AddressSanitizer sees any access outside), every refusal logged, and what the
// library sends and keeps is what the pad was given and said.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data_channel.h"
#include "fuzz_support.h"
#include "machine.h"
#include "model_table.h"
#include "scripted_pad.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dov_fuzz::Exchanged;

bool IsDataCollection(const machine::HidCollection& c)
{
    return IsDataChannelVendor(c.vendorId) && c.usagePage == 0 && c.usage <= 3;
}

// Mostly collections of the data channel (a data vendor, usage page 0, usages 0 to 3, the
// data report of any length), some of them drawn whole.
void AttachPad(FuzzedDataProvider& input, const std::shared_ptr<dov_fuzz::Script>& script)
{
    const int count = input.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < count; ++i) {
        const int kind = input.ConsumeIntegralInRange(0, 4);
        machine::HidCollection c;
        if (kind < 4) {
            c.vendorId = static_cast<uint16_t>(
                DATA_CHANNEL_VENDORS[input.ConsumeIntegralInRange(0, DATA_CHANNEL_VENDOR_COUNT - 1)]);
            c.productId = input.ConsumeIntegral<uint16_t>();
            c.usagePage = 0;
            c.usage = static_cast<uint16_t>(kind);
            c.inputReportLength = kind == 2 ? (input.ConsumeBool() ? input.ConsumeIntegralInRange<uint16_t>(0, 300)
                                                                   : dov_fuzz::DrawLength(input))
                                            : static_cast<uint16_t>(kind == 1 ? 0 : 2);
            c.outputReportLength = c.inputReportLength;
        } else {
            c = dov_fuzz::DrawCollection(input);
        }
        dov_fuzz::AttachScripted(c, script, IsDataCollection(c) ? c.usage : -1);
    }
}

std::vector<Bytes> Tagged(const std::vector<Exchanged>& reports, int tag)
{
    std::vector<Bytes> out;
    for (const Exchanged& e : reports)
        if (e.tag == tag) out.push_back(e.bytes);
    return out;
}

int CheckCertificate(FuzzedDataProvider& input, dov_fuzz::Conversation& talk)
{
    const uint32_t length = input.ConsumeBool() ? 256 : input.ConsumeIntegralInRange<uint32_t>(0, 600);
    Bytes data = input.ConsumeBytes<uint8_t>(length);
    data.resize(length, 0);
    Bytes exact(data);
    exact.reserve(1);  // a valid pointer for an empty certificate too
    if (SendCertData(exact.data(), length) != 1) return 0;

    // Accepted: the data reports carried the certificate, zero-filled after its end.
    Bytes sent;
    for (const Bytes& report : Tagged(talk.writes, 2)) {
        FUZZ_CHECK(report.size() == 1u + g_chunkLength && report[0] == CMD_DATA_ID,
                   "a data report of %zu bytes for chunks of %u", report.size(), g_chunkLength);
        sent.insert(sent.end(), report.begin() + 1, report.end());
    }
    FUZZ_CHECK(sent.size() >= std::min<size_t>(length, 1) && sent.size() < length + g_chunkLength + 0u + 1,
               "%zu bytes sent for a certificate of %u", sent.size(), length);
    const size_t common = std::min<size_t>(sent.size(), length);
    FUZZ_CHECK(std::equal(data.begin(), data.begin() + common, sent.begin()), "the certificate was sent altered");
    FUZZ_CHECK(std::all_of(sent.begin() + common, sent.end(), [](uint8_t b) { return b == 0; }),
               "bytes past the certificate were sent");
    return 1;
}

int CheckKeyMessage(dov_fuzz::Conversation& talk)
{
    Bytes key(KEY_MESSAGE_LENGTH, 0xEE);
    if (GetPointsKey(key.data()) != 1) return 0;
    // Every data report delivered its bytes after the id into the next piece of the message.
    const std::vector<Bytes> reports = Tagged(talk.reads, 2);
    size_t at = 0;
    for (const Bytes& report : reports) {
        const size_t take = std::min<size_t>(g_chunkLength, KEY_MESSAGE_LENGTH - at);
        for (size_t i = 1; i < report.size() && i <= take; ++i)
            FUZZ_CHECK(key[at + i - 1] == report[i], "key message byte %zu is not what the pad sent", at + i - 1);
        at += take;
    }
    FUZZ_CHECK(at == KEY_MESSAGE_LENGTH, "the key message was taken from %zu bytes of data reports", at);
    return 1;
}

int CheckDeviceUid(dov_fuzz::Conversation& talk)
{
    Bytes uid(DEVICE_UID_LENGTH, 0xEE);
    if (GetDeviceUid(uid.data()) != 1) return 0;
    const std::vector<Bytes> reports = Tagged(talk.reads, 2);
    FUZZ_CHECK(!reports.empty(), "an identifier without a data report");
    Bytes report = reports.back();
    report.resize(std::max<size_t>(report.size(), 1 + DEVICE_UID_LENGTH), 0);  // unsent bytes read as zero
    FUZZ_CHECK(std::equal(uid.begin(), uid.end(), report.begin() + 1), "the identifier is not what the pad sent");
    return 1;
}

void OneInput(FuzzedDataProvider& input)
{
    auto script = std::make_shared<dov_fuzz::Script>(input);
    AttachPad(input, script);
    const int baseline = machine::openHandleCount();

    for (int step = 0; step < 4 && input.remaining_bytes() > 0; ++step) {
        const int exchange = input.ConsumeIntegralInRange(0, 2);
        static const char* const kTags[] = {"[SendCertData]", "[GetPointsKey]", "[GetDeviceUid]"};
        script->conversation().clear();
        dov_fuzz::RemoveLog();
        int result = 0;
        switch (exchange) {
        case 0: result = CheckCertificate(input, script->conversation()); break;
        case 1: result = CheckKeyMessage(script->conversation()); break;
        default: result = CheckDeviceUid(script->conversation()); break;
        }
        FUZZ_CHECK(machine::openHandleCount() == baseline, "%s left %d handles open", kTags[exchange],
                   machine::openHandleCount() - baseline);
        FUZZ_CHECK(g_ackHandle == nullptr && g_cmdHandle == nullptr && g_dataHandle == nullptr &&
                       g_spareHandle == nullptr,
                   "%s left a data-channel handle behind", kTags[exchange]);
        // A refusal writes its line whatever the log switch says; a success writes nothing.
        const std::string last = dov_fuzz::LastLogLine();
        if (result == 0)
            FUZZ_CHECK(last.find(kTags[exchange]) != std::string::npos, "%s refused and logged \"%s\"",
                       kTags[exchange], last.c_str());
        else
            FUZZ_CHECK(last.empty(), "%s succeeded and logged \"%s\"", kTags[exchange], last.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return dov_fuzz::RunIsolated(data, size, OneInput);
}
