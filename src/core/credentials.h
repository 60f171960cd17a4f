// The credential set built into the library. The arrays are generated at build time from the
// set named by the build setting DOV_URUZA_CREDENTIALS; no key is written in the sources.
#ifndef DOV_CORE_CREDENTIALS_H
#define DOV_CORE_CREDENTIALS_H

// The host credentials, enciphered: four 256-byte little-endian RSA blocks, each unwrapping
// to 255 bytes of HostCredentials.
extern const unsigned char g_credentialBlob[1024];
// The RSA key that unwraps the blob: exponent and 2048-bit modulus, little-endian.
extern const unsigned char g_unwrapExponent[256];
extern const unsigned char g_unwrapModulus[256];

#endif
