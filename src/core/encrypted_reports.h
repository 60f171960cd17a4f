// The reader of encrypted 34-byte pen reports: a header byte (cipher code in the high nibble,
// point count in the low nibble) and a 32-byte body of up to four enciphered PenPoint records.
#ifndef DOV_CORE_ENCRYPTED_REPORTS_H
#define DOV_CORE_ENCRYPTED_REPORTS_H

#include <cstdint>

#include "dov_uruza.h"

constexpr int ENCRYPTED_REPORT_LENGTH = 34;
constexpr int ENCRYPTED_BODY_LENGTH = 32;
constexpr int ENCRYPTED_POINT_LENGTH = 8;
constexpr int ENCRYPTED_BODY_POINTS = 4;
constexpr int CIPHER_SM4 = 1;
constexpr int CIPHER_AES = 2;

// The batch state: the deciphered body of the current report, the index of the next point to
// hand out (0: the next call reads a new report; g_batchIndex lives with the pad connection)
// and the report's point count.
extern unsigned char g_decryptedReport[ENCRYPTED_BODY_LENGTH];
extern int g_batchCount;
// The per-report copy of g_aesIv that the AES module chains through.
extern unsigned char g_aesIvWork[16];

// Hands out one point of an encrypted report per call, reading a new report when g_batchIndex
// is 0, with the pad connection's read (ReadPenReport). 10 for a point; 0 when the read
// delivered no bytes (it was refused, released by closeDevice or failed, or its wait failed),
// or the report could not be deciphered.
int ReadEncryptedPoints(PenPacket* out, unsigned char* reportBuffer);

// Deciphers the body of report (len bytes, header at byte 1) into out (len - 2 bytes).
// status: -1 for a len outside 3 to 34 (report not read) or a cipher code other than
// CIPHER_SM4 and CIPHER_AES (out untouched), else the decryptor's result. Returns 0 for those,
// else 1 when status is not 0.
int DecryptPenReport(const unsigned char* report, unsigned char* out, int len, int* status);
// SM4-CBC under g_sm4Key from g_sm4Iv (never changed); the result of SM4_Decrypt.
int DecryptSm4(const unsigned char* in, unsigned char* out, int len);
// AES-256-CBC under g_aesKey from a fresh copy of g_aesIv; the result of AesdDecryptBuffer, or
// AesdResultBadArg3 for a negative len (nothing read or written).
int DecryptAes(const unsigned char* in, unsigned char* out, int len);
// One-shot AES decryption with a context of its own (cbc nonzero: CBC from iv, which is left
// holding the last cipher block; 0: ECB). 0 on success, 10 when no context could be allocated,
// else the result of the failing decryption step. Failures are reported on standard error.
int AesdDecryptBuffer(const unsigned char* in, uint32_t inLen, const unsigned char* key,
                      uint32_t keyLen, int cbc, unsigned char* iv, unsigned char* out);

#endif
