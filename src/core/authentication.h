// Authentication of the library to an encrypting pad and the transfer of its data keys.
#ifndef DOV_CORE_AUTHENTICATION_H
#define DOV_CORE_AUTHENTICATION_H

// 1 when the pad accepted the library's certificate built from the credential blob, else 0.
int SDK_Certificate(const unsigned char* credentialBlob);
// 1 when the pad's data keys are in place for decrypting pen reports, else 0.
int SDK_GetKey();

#endif
