// Authentication of the library to an encrypting pad and the transfer of its data keys.
//
// SDK_Certificate unwraps the built-in credentials, signs the built-in message with SM2 and
// sends the RSA-enciphered certificate over the data channel; SDK_GetKey then reads the pad's
// RSA-enciphered key message and keeps the pen-report keys. Both write only failure lines,
// through WriteLogAlways, and never any key material.
#ifndef DOV_CORE_AUTHENTICATION_H
#define DOV_CORE_AUTHENTICATION_H

constexpr int CREDENTIAL_BLOB_LENGTH = 1024;
constexpr int RSA_BLOCK_LENGTH = 256;
constexpr int UNWRAP_PAYLOAD_LENGTH = 255;  // bytes of HostCredentials per unwrapped block
constexpr int HOST_CREDENTIALS_LENGTH = 1020;

// HostCredentials: the unwrapped plaintext of the credential blob.
constexpr int HOST_EXPONENT_OFFSET = 0;      // 256 bytes, little-endian
constexpr int HOST_MODULUS_OFFSET = 256;     // 256 bytes, little-endian
constexpr int SM2_USER_ID_OFFSET = 512;      // 16 bytes
constexpr int SM2_MESSAGE_OFFSET = 528;      // 16 bytes
constexpr int SM2_PUBLIC_KEY_OFFSET = 544;   // 65 bytes: 0x04, x, y
constexpr int SM2_PRIVATE_KEY_OFFSET = 609;  // 32 bytes, big-endian
constexpr int SM2_USER_ID_LENGTH = 16;
constexpr int SM2_MESSAGE_LENGTH = 16;

// CertificateRecord: signature r || s, the vendor text with its zero, zeros, a copy of the
// first 80 bytes, zeros.
constexpr int CERT_SIGNATURE_OFFSET = 0;
constexpr int CERT_VENDOR_OFFSET = 64;
constexpr int CERT_VENDOR_LENGTH = 10;
constexpr int CERT_COPY_OFFSET = 80;
constexpr int CERT_COPY_LENGTH = 80;

// PenDataKeys: the first 80 bytes of the deciphered key message.
constexpr int KEYS_AES_KEY_OFFSET = 0;   // 32 bytes
constexpr int KEYS_AES_IV_OFFSET = 32;   // 16 bytes
constexpr int KEYS_SM4_KEY_OFFSET = 48;  // 16 bytes
constexpr int KEYS_SM4_IV_OFFSET = 64;   // 16 bytes

// The buffers of the two steps. They keep their contents after the steps.
extern unsigned char g_hostCredentials[HOST_CREDENTIALS_LENGTH];
extern unsigned char g_unwrapBlock[RSA_BLOCK_LENGTH];
extern unsigned char g_sm2E[32];
extern unsigned char g_sm2Signature[64];
extern unsigned char g_certificateRecord[RSA_BLOCK_LENGTH];
extern unsigned char g_certificateCipher[RSA_BLOCK_LENGTH];
extern unsigned char g_keyMessage[RSA_BLOCK_LENGTH];
extern unsigned char g_penDataKeys[RSA_BLOCK_LENGTH];

// The pen-report keys, replaced only by a successful SDK_GetKey.
extern unsigned char g_aesKey[32];
extern unsigned char g_aesIv[16];
extern unsigned char g_sm4Key[16];
extern unsigned char g_sm4Iv[16];

// 1 when the pad accepted the library's certificate built from the credential blob, else 0.
int SDK_Certificate(const unsigned char* credentialBlob);
// 1 when the pad's data keys are in place for decrypting pen reports, else 0.
int SDK_GetKey();

// The certificate record for a 64-byte signature r || s (written into record, 256 bytes).
void BuildCertificateRecord(const unsigned char* signature, unsigned char* record);

#endif
