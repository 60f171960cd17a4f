// The pad's side of a credential set, as tools/make_credentials writes it.
//
// File format: '#' starts a comment line; "name =" starts a value, followed by lines of hex
// digits; every value is the byte string as used, byte 0 first (RSA numbers little-endian).
#ifndef DOV_EMULATOR_CREDENTIAL_FILE_H
#define DOV_EMULATOR_CREDENTIAL_FILE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace emu {


struct PadCredentials {
    std::vector<uint8_t> hostModulus;   // 256 bytes, little-endian
    std::vector<uint8_t> padExponent;   // 256 bytes, little-endian: undoes the host's exponent
    std::vector<uint8_t> sm2UserId;     // 16 bytes
    std::vector<uint8_t> sm2Message;    // 16 bytes
    std::vector<uint8_t> sm2PublicKey;  // 65 bytes: 04 || x || y, big-endian coordinates
};

// Every value of a credential file. False for a file that cannot be read or a line that is
// neither a comment, a name nor hex digits; error then says what (never a value).
bool readCredentialValues(const std::string& path, std::map<std::string, std::vector<uint8_t>>& values,
                          std::string* error = nullptr);

// The pad side of a set; false when the file is unreadable or a value is missing or has the
// wrong length.
bool loadPadCredentials(const std::string& path, PadCredentials& credentials,
                        std::string* error = nullptr);

// The pad side of the set the library was built with (the build's DOV_PAD_CREDENTIALS_FILE).
// Aborts the process when it cannot be read: nothing can run against a pad without it.
const PadCredentials& builtInPadCredentials();
std::string builtInPadCredentialsPath();

// A pad side of fresh keys (host RSA key, SM2 key pair, user ID, message) that belongs to no
// library: a pad configured with it refuses every certificate the library sends.
PadCredentials freshPadCredentials();

}  // namespace emu

#endif
