// Encrypted pen reports: each report's body is deciphered once, on its own, from the IV that
// the pad handed over at open, and its points are handed out one per call.
#include "encrypted_reports.h"

#include <cstdio>
#include <cstring>

#include "aes_decrypt.h"
#include "authentication.h"
#include "pad_connection.h"
#include "pen_decode.h"
#include "sm4.h"
#include "win32.h"

unsigned char g_decryptedReport[ENCRYPTED_BODY_LENGTH] = {};
int g_batchCount = 0;
unsigned char g_aesIvWork[16] = {};

namespace {

// SM4_Decrypt answers a completed decryption with the body length minus the last deciphered
// byte, which can be any value, -1 included; a refusal writes nothing and answers -1. So -1 is
// a refusal only when it is not what the deciphered bytes give.
bool Sm4Deciphered(int status, const unsigned char* body, int bodyLength)
{
    return status != -1 || bodyLength - static_cast<int>(body[bodyLength - 1]) == -1;
}

// Undeciphered bytes must never reach the host as pen samples.
bool ReportDeciphered(const unsigned char* report, int status, const unsigned char* body)
{
    switch (report[1] >> 4) {
    case CIPHER_SM4: return Sm4Deciphered(status, body, ENCRYPTED_BODY_LENGTH);
    case CIPHER_AES: return status == 0;
    default: return false;
    }
}

void DecodePoint(PenPacket* out, int index)
{
    // Always the PenPoint layout, whatever input length the pad declared: the points live in
    // the 32-byte deciphered body.
    DecodePenReportOfLength(out, g_decryptedReport + ENCRYPTED_POINT_LENGTH * index,
                            ENCRYPTED_REPORT_LENGTH);
}

// Reads, deciphers and hands out point 0 of a new report. 10, or 0 when there is nothing to
// hand out.
int ReadNewReport(PenPacket* out, unsigned char* reportBuffer)
{
    // The same read as a plain report's, so that closeDevice releases it in the same way; a read
    // that was refused, released or failed gives nothing to hand out.
    if (ReadPenReport(reportBuffer, ENCRYPTED_REPORT_LENGTH) == 0)
        return 0;

    int status = 0;
    DecryptPenReport(reportBuffer, g_decryptedReport, ENCRYPTED_REPORT_LENGTH, &status);
    if (!ReportDeciphered(reportBuffer, status, g_decryptedReport))
        return 0;

    DecodePoint(out, 0);
    g_batchCount = reportBuffer[1] & 0x0F;
    g_batchIndex = 1;
    return 10;
}

}  // namespace

int ReadEncryptedPoints(PenPacket* out, unsigned char* reportBuffer)
{
    if (g_batchIndex == 0) {
        const int result = ReadNewReport(out, reportBuffer);
        if (result != 10)
            return result;
    } else {
        DecodePoint(out, g_batchIndex);
        ++g_batchIndex;
    }
    // A count of 0 or 1 hands out point 0 alone; the body holds no more than four.
    const int points = g_batchCount < ENCRYPTED_BODY_POINTS ? g_batchCount : ENCRYPTED_BODY_POINTS;
    if (g_batchIndex >= points)
        g_batchIndex = 0;
    return 10;
}

int DecryptPenReport(const unsigned char* report, unsigned char* out, int len, int* status)
{
    // The length is checked before the header is read: a report too short to hold a header
    // and a body is not touched.
    if (len <= 2 || len > 2 + ENCRYPTED_BODY_LENGTH) {
        *status = -1;
        return 0;
    }
    const int cipher = report[1] >> 4;
    const int bodyLength = len - 2;
    // The work buffer: deciphering reads the report and writes here, never in place.
    unsigned char work[ENCRYPTED_BODY_LENGTH];
    if (cipher != CIPHER_SM4 && cipher != CIPHER_AES) {
        *status = -1;
        return 0;
    }
    std::memcpy(work, report + 2, bodyLength);
    *status = cipher == CIPHER_SM4 ? DecryptSm4(report + 2, work, bodyLength)
                                   : DecryptAes(report + 2, work, bodyLength);
    std::memcpy(out, work, bodyLength);
    return *status != 0 ? 1 : 0;
}

int DecryptSm4(const unsigned char* in, unsigned char* out, int len)
{
    return SM4_Decrypt(g_sm4Iv, out, len, in, g_sm4Key, SM4_MODE_CBC);
}

int DecryptAes(const unsigned char* in, unsigned char* out, int len)
{
    // The module takes unsigned lengths: a negative one would read as some 4 GiB.
    if (len < 0) return AesdResultBadArg3;
    // The module leaves the last cipher block in the IV it is given: a fresh copy for every
    // report keeps each one deciphered from g_aesIv.
    std::memcpy(g_aesIvWork, g_aesIv, sizeof g_aesIvWork);
    return AesdDecryptBuffer(in, static_cast<uint32_t>(len), g_aesKey, sizeof g_aesKey, 1,
                             g_aesIvWork, out);
}

int AesdDecryptBuffer(const unsigned char* in, uint32_t inLen, const unsigned char* key,
                      uint32_t keyLen, int cbc, unsigned char* iv, unsigned char* out)
{
    AesdContext* context = AesdAlloc();
    if (context == nullptr) {
        std::fputs("Error: Failed to initialize AES.\n", stderr);
        return AesdResultNoMemory;
    }
    const AesdResult option = cbc != 0 ? AesdSetOption(context, AesdOptionCbc, iv)
                                       : AesdSetOption(context, AesdOptionEcb, nullptr);
    if (option != AesdResultOk)
        std::fputs("Error: Failed to set AES options.\n", stderr);
    // A failed import leaves no key, which the decryption reports.
    AesdKeyImport(context, key, keyLen);

    uint32_t outLen = 0;
    AesdResult result = AesdDecrypt(context, in, inLen, nullptr, &outLen, nullptr, 0);
    if (result == AesdResultOk)
        result = AesdDecrypt(context, in, inLen, out, &outLen, iv, 0);
    if (result != AesdResultOk) {
        std::fputs("Error: Failed to decrypt.\n", stderr);
        AesdFree(&context);
        return result;
    }
    if (AesdFree(&context) != AesdResultOk)
        std::fputs("Error: Failed to uninitialize AES.\n", stderr);
    return AesdResultOk;
}
