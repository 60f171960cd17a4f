// Until the certificate exchange is in place, an encrypting pad cannot be authenticated: the
// certificate step refuses, so opening such a pad stops there.
#include "authentication.h"

#include "credentials.h"

extern const unsigned char g_credentialBlob[1024] = {};

int SDK_Certificate(const unsigned char* credentialBlob)
{
    (void)credentialBlob;
    return 0;
}

int SDK_GetKey()
{
    return 0;
}
