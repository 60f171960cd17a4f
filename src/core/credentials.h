// The built-in credential blob (stored enciphered).
#ifndef DOV_CORE_CREDENTIALS_H
#define DOV_CORE_CREDENTIALS_H

extern const unsigned char g_credentialBlob[1024];

#endif
