// The encrypted-report road: DecryptPenReport on reports of any length and header, and
// getPackets of an encrypting pad on reports of any length and point count. Bodies are either
// the input's bytes or OpenSSL's encipherment of the input's points; either way the library's
// result must be OpenSSL's decipherment.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "authentication.h"
#include "discovery.h"
#include "encrypted_reports.h"
#include "fuzz_support.h"
#include "machine.h"
#include "model_table.h"
#include "helpers/openssl_crypt.h"
#include "pad_connection.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kEncryptingRow = 11;

void DrawKeys(FuzzedDataProvider& input)
{
    for (auto [buffer, length] : {std::pair<uint8_t*, size_t>{g_sm4Key, 16}, {g_sm4Iv, 16}, {g_aesKey, 32}, {g_aesIv, 16}}) {
        const Bytes bytes = input.ConsumeBytes<uint8_t>(length);
        std::memset(buffer, 0, length);
        if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    }
}

const EVP_CIPHER* CipherOf(int code) { return code == CIPHER_SM4 ? EVP_sm4_cbc() : EVP_aes_256_cbc(); }
const uint8_t* KeyOf(int code) { return code == CIPHER_SM4 ? g_sm4Key : g_aesKey; }
const uint8_t* IvOf(int code) { return code == CIPHER_SM4 ? g_sm4Iv : g_aesIv; }

// A body of length bytes: the input's own, or (whole blocks only) OpenSSL's encipherment of
// the input's plaintext under the current keys.
Bytes DrawBody(FuzzedDataProvider& input, int cipher, size_t length)
{
    Bytes body = input.ConsumeBytes<uint8_t>(length);
    body.resize(length, 0);
    const bool known = cipher == CIPHER_SM4 || cipher == CIPHER_AES;
    if (known && length % 16 == 0 && input.ConsumeBool())
        body = dov_test::OpensslCryptRaw(CipherOf(cipher), true, KeyOf(cipher), IvOf(cipher), body);
    return body;
}

Bytes Deciphered(int cipher, const Bytes& body)
{
    return dov_test::OpensslCryptRaw(CipherOf(cipher), false, KeyOf(cipher), IvOf(cipher), body);
}

// DecryptPenReport on a report of exactly len bytes (a length below 3 leaves no body, and
// below 2 no header either).
void CheckDecryptPenReport(FuzzedDataProvider& input)
{
    const int len = input.ConsumeIntegralInRange(-4, 80);
    const uint8_t header = input.ConsumeIntegral<uint8_t>();
    const int cipher = header >> 4;
    const Bytes body = DrawBody(input, cipher, len > 2 ? static_cast<size_t>(len - 2) : 0);
    std::unique_ptr<uint8_t[]> report(new uint8_t[len > 0 ? len : 0]);
    if (len > 0) report[0] = input.ConsumeIntegral<uint8_t>();
    if (len > 1) report[1] = header;
    if (!body.empty()) std::copy(body.begin(), body.end(), report.get() + 2);
    uint8_t sm4Iv[16];
    uint8_t aesIv[16];
    std::memcpy(sm4Iv, g_sm4Iv, 16);
    std::memcpy(aesIv, g_aesIv, 16);

    const size_t bodyLength = body.size();
    Bytes out(std::max<size_t>(bodyLength, 1), 0xA5);
    const Bytes untouched = out;
    int status = 12345;
    const int result = DecryptPenReport(report.get(), out.data(), len, &status);

    FUZZ_CHECK(std::memcmp(sm4Iv, g_sm4Iv, 16) == 0 && std::memcmp(aesIv, g_aesIv, 16) == 0,
               "deciphering changed an IV of the data keys");
    const bool known = cipher == CIPHER_SM4 || cipher == CIPHER_AES;
    if (len <= 2 || !known || bodyLength > ENCRYPTED_BODY_LENGTH) {
        FUZZ_CHECK(status == -1 && result == 0 && out == untouched,
                   "len %d cipher %d: status %d result %d, out must stay untouched", len, cipher, status, result);
        return;
    }
    out.resize(bodyLength);
    if (bodyLength % 16 != 0) {
        // Both decryptors refuse a partial block and leave the body as received.
        FUZZ_CHECK(status != 0 && result == 1 && out == body, "len %d cipher %d: partial block status %d", len,
                   cipher, status);
        return;
    }
    const Bytes plain = Deciphered(cipher, body);
    FUZZ_CHECK(out == plain, "len %d cipher %d: the body does not decipher as OpenSSL deciphers it", len, cipher);
    const int expectedStatus = cipher == CIPHER_SM4 ? static_cast<int>(bodyLength) - plain.back() : 0;
    FUZZ_CHECK(status == expectedStatus && result == (status != 0 ? 1 : 0), "len %d cipher %d: status %d, expected %d",
               len, cipher, status, expectedStatus);
}

// The packet of point i of a deciphered body, by the PenPoint layout.
PenPacket PointOf(const Bytes& plain, int i, int buttons)
{
    const uint8_t* p = plain.data() + ENCRYPTED_POINT_LENGTH * i;
    const int x = (p[0] | p[1] << 8) + 65536 * (p[7] >> 4);
    const int y = (p[2] | p[3] << 8) + 65536 * (p[7] & 0x0F);
    const int pressure = (p[4] & 7) == 7 ? (p[5] | p[6] << 8) : 0;
    return {buttons, x, y, pressure};
}

// getPackets of an encrypting pad, step by step, against a model of the batch: reports of any
// length (the read takes up to 34 bytes and the rest of the buffer keeps the bytes before).
void CheckReadRoad(FuzzedDataProvider& input)
{
    machine::HidCollection pen;
    pen.vendorId = static_cast<uint16_t>(g_modelTable[kEncryptingRow].vid);
    pen.productId = static_cast<uint16_t>(g_modelTable[kEncryptingRow].pid);
    pen.usagePage = 0x000D;
    pen.usage = 1;
    pen.inputReportLength = ENCRYPTED_REPORT_LENGTH;
    pen.featureReportLength = 5;
    const machine::DeviceId device = machine::attachHid(pen, std::make_shared<machine::HidHandler>());
    g_modelIndex = kEncryptingRow;
    g_modelTable[kEncryptingRow].encrypted = 1;
    g_inputReportLength = ENCRYPTED_REPORT_LENGTH;
    g_readHandle = CreateFileA(machine::devicePath(device).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    FUZZ_CHECK(g_readHandle != INVALID_HANDLE_VALUE, "the pen collection does not open");
    g_batchIndex = 0;

    Bytes shadow(ENCRYPTED_REPORT_LENGTH, 0);  // what the report buffer holds
    Bytes plain;
    int index = 0;
    int points = 0;
    for (int step = 0; step < 24 && input.remaining_bytes() > 0; ++step) {
        int expected = 10;
        if (index == 0) {
            // Every read finds a report waiting or fails at once: getPackets always returns.
            const bool fails = input.ConsumeIntegralInRange(0, 7) == 0;
            if (fails) {
                machine::setReadsFail(device, true);
                expected = 0;
            } else {
                const size_t length = input.ConsumeIntegralInRange<size_t>(0, 48);
                const uint8_t header = input.ConsumeIntegral<uint8_t>();
                Bytes report(length, 0);
                if (length > 0) report[0] = 0x02;
                if (length > 1) report[1] = header;
                if (length > 2) {
                    const Bytes body = DrawBody(input, header >> 4, std::min<size_t>(length - 2, 32));
                    std::copy(body.begin(), body.end(), report.begin() + 2);
                    for (size_t i = 34; i < length; ++i) report[i] = input.ConsumeIntegral<uint8_t>();
                }
                machine::deliverInput(device, report);
                std::copy(report.begin(), report.begin() + std::min<size_t>(length, 34), shadow.begin());
                const int cipher = shadow[1] >> 4;
                if (length == 0 || (cipher != CIPHER_SM4 && cipher != CIPHER_AES)) {
                    expected = 0;
                } else {
                    plain = Deciphered(cipher, Bytes(shadow.begin() + 2, shadow.end()));
                    points = std::min(shadow[1] & 0x0F, ENCRYPTED_BODY_POINTS);
                }
            }
        }
        PenPacket packet = {0x33333333, -1, -1, -1};
        const PenPacket before = packet;
        const int result = getPackets(&packet);
        machine::setReadsFail(device, false);
        FUZZ_CHECK(result == expected, "step %d: getPackets gave %d, expected %d", step, result, expected);
        FUZZ_CHECK(machine::queuedInputCount(device) == 0 && machine::pendingReadCount(device) == 0,
                   "step %d: a report was left unread or a read pending", step);
        if (expected != 10) {
            FUZZ_CHECK(packet.x == before.x && packet.y == before.y && packet.pressure == before.pressure,
                       "step %d: a packet was handed out without a deciphered report", step);
            continue;
        }
        const PenPacket want = PointOf(plain, index, before.buttons);
        FUZZ_CHECK(packet.buttons == want.buttons && packet.x == want.x && packet.y == want.y &&
                       packet.pressure == want.pressure,
                   "step %d point %d: (%d, %d, %d), expected (%d, %d, %d)", step, index, packet.x, packet.y,
                   packet.pressure, want.x, want.y, want.pressure);
        index = index + 1 >= points ? 0 : index + 1;
        FUZZ_CHECK(g_batchIndex == index, "step %d: batch index %d, expected %d", step, g_batchIndex, index);
    }
}

void OneInput(FuzzedDataProvider& input)
{
    DrawKeys(input);
    if (input.ConsumeBool())
        CheckReadRoad(input);
    else
        CheckDecryptPenReport(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return dov_fuzz::RunIsolated(data, size, OneInput);
}
