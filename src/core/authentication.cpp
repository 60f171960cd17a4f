// The certificate that proves the library to an encrypting pad, and the key transfer after it.
//
// One host RSA key serves both directions: the certificate is enciphered with it and the pad's
// key message deciphered with it. The host key and the SM2 key pair come from the credential
// blob, which is unwrapped again at every certificate.
#include "authentication.h"

#include <cstring>

#include "credentials.h"
#include "data_channel.h"
#include "log.h"
#include "model_table.h"
#include "rsa_raw.h"
#include "sm2.h"

unsigned char g_hostCredentials[HOST_CREDENTIALS_LENGTH] = {};
unsigned char g_unwrapBlock[RSA_BLOCK_LENGTH] = {};
unsigned char g_sm2E[32] = {};
unsigned char g_sm2Signature[64] = {};
unsigned char g_certificateRecord[RSA_BLOCK_LENGTH] = {};
unsigned char g_certificateCipher[RSA_BLOCK_LENGTH] = {};
unsigned char g_keyMessage[RSA_BLOCK_LENGTH] = {};
unsigned char g_penDataKeys[RSA_BLOCK_LENGTH] = {};

unsigned char g_aesKey[32] = {};
unsigned char g_aesIv[16] = {};
unsigned char g_sm4Key[16] = {};
unsigned char g_sm4Iv[16] = {};

namespace {

const unsigned char* HostExponent() { return g_hostCredentials + HOST_EXPONENT_OFFSET; }
const unsigned char* HostModulus() { return g_hostCredentials + HOST_MODULUS_OFFSET; }

// Textbook RSA under the host key of HostCredentials; true on success.
bool HostKeyTransform(const unsigned char* input, unsigned char* output)
{
    return RsaRawTransform(input, HostExponent(), HostModulus(), output,
                           BitLengthLE(HostExponent(), RSA_BLOCK_LENGTH),
                           BitLengthLE(HostModulus(), RSA_BLOCK_LENGTH)) == 0;
}

// Each block of the blob gives 255 bytes of HostCredentials; the top byte of each result is
// not part of the credentials.
bool UnwrapCredentials(const unsigned char* blob)
{
    const uint32_t exponentBits = BitLengthLE(g_unwrapExponent, RSA_BLOCK_LENGTH);
    const uint32_t modulusBits = BitLengthLE(g_unwrapModulus, RSA_BLOCK_LENGTH);
    for (int i = 0; i < CREDENTIAL_BLOB_LENGTH / RSA_BLOCK_LENGTH; ++i) {
        if (RsaRawTransform(blob + RSA_BLOCK_LENGTH * i, g_unwrapExponent, g_unwrapModulus,
                            g_unwrapBlock, exponentBits, modulusBits) != 0)
            return false;
        std::memcpy(g_hostCredentials + UNWRAP_PAYLOAD_LENGTH * i, g_unwrapBlock,
                    UNWRAP_PAYLOAD_LENGTH);
    }
    return true;
}

// The curve exists from SM2_Init on; every way out of here releases it. Null on success,
// else the failure line of the step that failed.
const char* SignMessage()
{
    SM2_Init();  // a failed set-up shows as the failure of SM2_GetE
    if (SM2_GetE(g_hostCredentials + SM2_MESSAGE_OFFSET, SM2_MESSAGE_LENGTH,
                 g_hostCredentials + SM2_USER_ID_OFFSET, SM2_USER_ID_LENGTH,
                 g_hostCredentials + SM2_PUBLIC_KEY_OFFSET, g_sm2E) != 0) {
        SM2_Free();
        return " !!! [SDK_Certificate] SM2_GetE failed\n";
    }
    if (SM2_Sign(g_sm2E, g_hostCredentials + SM2_PRIVATE_KEY_OFFSET, g_sm2Signature) != 0) {
        SM2_Free();
        return " !!! [SDK_Certificate] SM2_Sign failed\n";
    }
    SM2_Free();
    return nullptr;
}

}  // namespace

void BuildCertificateRecord(const unsigned char* signature, unsigned char* record)
{
    std::memset(record, 0, RSA_BLOCK_LENGTH);
    std::memcpy(record + CERT_SIGNATURE_OFFSET, signature, 64);
    std::memcpy(record + CERT_VENDOR_OFFSET, g_vendorName, CERT_VENDOR_LENGTH);
    std::memcpy(record + CERT_COPY_OFFSET, record, CERT_COPY_LENGTH);
}

int SDK_Certificate(const unsigned char* credentialBlob)
{
    if (!UnwrapCredentials(credentialBlob)) {
        WriteLogAlways(" !!! [SDK_Certificate] RSA encrypt failed\n");
        return 0;
    }
    if (const char* failure = SignMessage()) {
        WriteLogAlways(failure);
        return 0;
    }
    BuildCertificateRecord(g_sm2Signature, g_certificateRecord);
    if (!HostKeyTransform(g_certificateRecord, g_certificateCipher)) {
        WriteLogAlways(" !!! [SDK_Certificate] RSA encrypt failed\n");
        return 0;
    }
    if (SendCertData(g_certificateCipher, RSA_BLOCK_LENGTH) == 0) {
        WriteLogAlways(" !!! [SDK_Certificate] send data failed\n");
        return 0;
    }
    return 1;
}

int SDK_GetKey()
{
    if (GetPointsKey(g_keyMessage) == 0) {
        WriteLogAlways(" !!! [SDK_GetKey] GetPointsKey failed\n");
        return 0;
    }
    if (!HostKeyTransform(g_keyMessage, g_penDataKeys)) {
        WriteLogAlways(" !!! [SDK_GetKey] RSA decrypt failed\n");
        return 0;
    }
    std::memcpy(g_aesKey, g_penDataKeys + KEYS_AES_KEY_OFFSET, sizeof g_aesKey);
    std::memcpy(g_aesIv, g_penDataKeys + KEYS_AES_IV_OFFSET, sizeof g_aesIv);
    std::memcpy(g_sm4Key, g_penDataKeys + KEYS_SM4_KEY_OFFSET, sizeof g_sm4Key);
    std::memcpy(g_sm4Iv, g_penDataKeys + KEYS_SM4_IV_OFFSET, sizeof g_sm4Iv);
    return 1;
}
