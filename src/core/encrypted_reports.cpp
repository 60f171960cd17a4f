// Until the pad's data keys can be obtained, an encrypted report is read like a plain one
// (so that closeDevice releases the reader the same way) but yields no point.
#include "encrypted_reports.h"

#include "pad_connection.h"

int ReadEncryptedPoints(PenPacket* out, unsigned char* reportBuffer)
{
    (void)out;
    (void)reportBuffer;
    ReadPenReport(34);
    return 0;
}
