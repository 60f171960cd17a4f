/*
 * Turns a text file of named hex values into the emulated pad's key material, or generates new
 * material with OpenSSL. A file passes through two stages: the parser gathers every name into a
 * map, then the pad loader picks the names it needs and checks their lengths. The built-in set
 * takes the same route once and is cached for the process. Parsing and loading report problems by
 * returning false with an optional message, while a built-in set that fails to load, or a failed
 * key generation, aborts.
 */
#include "credential_file.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace emu {

namespace {

// Lets a caller store the message and return false in one statement; a null error pointer drops
// the text.
bool failWith(std::string* error, const std::string& text)
{
    if (error != nullptr) *error = text;
    return false;
}

// Strips the ends only, including the carriage return of a CRLF file; whitespace inside a line
// stays and later fails as a hex digit.
std::string trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Zero-pads at the high end to a fixed length: 65537 in 256 bytes becomes 01 00 01 followed by 253
// zeros.
std::vector<uint8_t> bignumLittleEndian(const BIGNUM* n, int length)
{
    std::vector<uint8_t> out(static_cast<size_t>(length), 0);
    BN_bn2lebinpad(n, out.data(), length);
    return out;
}

}  // namespace

// The map is cleared once the file opens, so after a bad line it still holds what was parsed
// before it.
bool readCredentialValues(const std::string& path, std::map<std::string, std::vector<uint8_t>>& values,
                          std::string* error)
{
    std::ifstream in(path);
    if (!in) return failWith(error, "cannot read " + path);
    values.clear();
    std::string line, current;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            current = trim(line.substr(0, eq));
            // A name line must be non-empty, carry nothing after '=' and be new to the file.
            if (current.empty() || !trim(line.substr(eq + 1)).empty() || values.count(current) != 0)
                return failWith(error, path + ": bad name line " + std::to_string(number));
            // Creates the empty entry at once, so a repeated name is caught even if no digits
            // followed the first.
            values[current];
            continue;
        }
        // Digits need a name above them, and a byte may not be split across two lines.
        if (current.empty() || line.size() % 2 != 0)
            return failWith(error, path + ": bad line " + std::to_string(number));
        for (size_t i = 0; i < line.size(); i += 2) {
            const int high = hexValue(line[i]);
            const int low = hexValue(line[i + 1]);
            if (high < 0 || low < 0)
                return failWith(error, path + ": bad line " + std::to_string(number));
            // Lines under one name append in order: "3F" adds 3 * 16 + 15 = 63.
            values[current].push_back(static_cast<uint8_t>(high * 16 + low));
        }
    }
    return true;
}

bool loadPadCredentials(const std::string& path, PadCredentials& credentials, std::string* error)
{
    std::map<std::string, std::vector<uint8_t>> values;
    if (!readCredentialValues(path, values, error)) return false;
    // Lengths must match exactly; names outside this table are ignored. Fields are filled in table
    // order, so a failure can leave earlier ones already replaced.
    const struct {
        const char* name;
        size_t length;
        std::vector<uint8_t>* target;
    } fields[] = {{"host_modulus", 256, &credentials.hostModulus},
                  {"pad_exponent", 256, &credentials.padExponent},
                  {"sm2_user_id", 16, &credentials.sm2UserId},
                  {"sm2_message", 16, &credentials.sm2Message},
                  {"sm2_public_key", 65, &credentials.sm2PublicKey}};
    for (const auto& field : fields) {
        auto it = values.find(field.name);
        if (it == values.end() || it->second.size() != field.length)
            return failWith(error, path + ": " + field.name + " missing or of the wrong length");
        *field.target = it->second;
    }
    return true;
}

std::string builtInPadCredentialsPath()
{
#ifdef DOV_PAD_CREDENTIALS_FILE
    return DOV_PAD_CREDENTIALS_FILE;
#else
    // A relative path, so it depends on the process's working directory.
    return "data/credentials/development/pad.txt";
#endif
}

const PadCredentials& builtInPadCredentials()
{
    // The static initializer runs on the first call only; later calls return the same object.
    static const PadCredentials credentials = [] {
        PadCredentials loaded;
        std::string error;
        if (!loadPadCredentials(builtInPadCredentialsPath(), loaded, &error)) {
            std::fprintf(stderr, "emulated pad: %s\n", error.c_str());
            std::abort();
        }
        return loaded;
    }();
    return credentials;
}

PadCredentials freshPadCredentials()
{
    PadCredentials fresh;
    EVP_PKEY* rsa = EVP_RSA_gen(2048);
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    // With a null pointer passed in, OpenSSL allocates each number, and it is freed below once
    // copied out.
    if (rsa == nullptr || EVP_PKEY_get_bn_param(rsa, "n", &n) != 1 ||
        EVP_PKEY_get_bn_param(rsa, "e", &e) != 1) {
        std::fprintf(stderr, "emulated pad: RSA key generation failed\n");
        std::abort();
    }
    fresh.hostModulus = bignumLittleEndian(n, 256);
    fresh.padExponent = bignumLittleEndian(e, 256);
    BN_free(n);
    BN_free(e);
    EVP_PKEY_free(rsa);

    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* d = BN_new();
    BIGNUM* range = BN_dup(EC_GROUP_get0_order(group));
    EC_POINT* q = EC_POINT_new(group);
    fresh.sm2PublicKey.assign(65, 0);
    // Drawing from [0, order - 3] and adding 1 puts d in [1, order - 2]. Only the public point is
    // kept: 1 + 32 + 32 = 65 bytes.
    if (range == nullptr || !BN_sub_word(range, 2) || !BN_priv_rand_range(d, range) ||
        !BN_add_word(d, 1) || !EC_POINT_mul(group, q, d, nullptr, nullptr, ctx) ||
        EC_POINT_point2oct(group, q, POINT_CONVERSION_UNCOMPRESSED, fresh.sm2PublicKey.data(), 65,
                           ctx) != 65) {
        std::fprintf(stderr, "emulated pad: SM2 key generation failed\n");
        std::abort();
    }
    EC_POINT_free(q);
    BN_free(range);
    BN_clear_free(d);
    BN_CTX_free(ctx);
    EC_GROUP_free(group);

    fresh.sm2UserId.assign(16, 0);
    fresh.sm2Message.assign(16, 0);
    RAND_bytes(fresh.sm2UserId.data(), 16);
    RAND_bytes(fresh.sm2Message.data(), 16);
    return fresh;
}

}  // namespace emu
