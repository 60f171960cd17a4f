// The reader of encrypted 34-byte pen reports.
#ifndef DOV_CORE_ENCRYPTED_REPORTS_H
#define DOV_CORE_ENCRYPTED_REPORTS_H

#include "dov_uruza.h"

// Hands out one point of an encrypted report per call, reading a new report when g_batchIndex
// is 0. 10 for a point, 0 when the read ended without data.
int ReadEncryptedPoints(PenPacket* out, unsigned char* reportBuffer);

#endif
