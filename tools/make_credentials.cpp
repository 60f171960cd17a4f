// make_credentials: generates a consistent credential set for DOV_URUZA.
//
//   make_credentials <folder>
//
// writes <folder>/library.txt (embedded into the library by the build) and <folder>/pad.txt
// (what an encrypting pad holds), then reads both files back and checks them. The files are
// created with owner-only permissions; no key material is ever printed.
//
// The set:
// - an unwrap key (2048-bit RSA). The library holds its public exponent and modulus; the
//   credential blob is made with the private exponent, so that the library's textbook-RSA
//   transform of each 256-byte block gives 255 bytes of the credentials back (and a top byte
//   that is not part of them).
// - the host key (2048-bit RSA). The library (inside the credentials) holds the private
//   exponent and the modulus: it enciphers the certificate with it and deciphers the pad's key
//   message with it. The pad holds the public exponent and the modulus: it deciphers the
//   certificate and enciphers the key message, so the data keys can only be read by the host.
// - an SM2 key pair on the recommended curve (private key d in 1..n-2), a 16-byte user ID and
//   a 16-byte message. The library signs the message; the pad verifies the signature.
//
// File format (both files): lines starting with '#' are comments; "name =" starts a value,
// followed by lines of hexadecimal digits (32 bytes per line) until the next name or the end.
// Every value is the byte string exactly as it is used, byte 0 first: the RSA numbers are
// little-endian, the SM2 public key is 04 || x || y with big-endian coordinates.
//
//   library.txt: credential_blob (1024), unwrap_exponent (256), unwrap_modulus (256)
//   pad.txt:     host_modulus (256), pad_exponent (256), sm2_user_id (16), sm2_message (16),
//                sm2_public_key (65)
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kRsaBytes = 256;
constexpr int kBlockPayload = 255;  // plaintext bytes carried by one blob block
constexpr int kCredentialsLength = 4 * kBlockPayload;  // 1020

// Offsets of the credentials plaintext.
constexpr int kHostExponentAt = 0;
constexpr int kHostModulusAt = 256;
constexpr int kUserIdAt = 512;
constexpr int kMessageAt = 528;
constexpr int kPublicKeyAt = 544;
constexpr int kPrivateKeyAt = 609;
constexpr int kUsedLength = 641;

struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct GroupFree {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};

bool fail(const char* what)
{
    std::fprintf(stderr, "make_credentials: %s\n", what);
    return false;
}

// A number as a little-endian string of length bytes (it must fit).
Bytes toLittleEndian(const BIGNUM* n, int length)
{
    Bytes out(length, 0);
    BN_bn2lebinpad(n, out.data(), length);
    return out;
}

Bn fromLittleEndian(const Bytes& bytes)
{
    return Bn(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

Bytes randomBytes(size_t length)
{
    Bytes out(length);
    if (RAND_bytes(out.data(), static_cast<int>(length)) != 1)
        out.clear();
    return out;
}

struct RsaKey {
    Bn n, e, d;
};

bool generateRsa(RsaKey& key)
{
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) != 1 ||
        EVP_PKEY_generate(ctx.get(), &raw) != 1)
        return false;
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(raw);
    BIGNUM *n = nullptr, *e = nullptr, *d = nullptr;
    if (EVP_PKEY_get_bn_param(pkey.get(), "n", &n) != 1 ||
        EVP_PKEY_get_bn_param(pkey.get(), "e", &e) != 1 ||
        EVP_PKEY_get_bn_param(pkey.get(), "d", &d) != 1) {
        BN_free(n);
        BN_free(e);
        BN_clear_free(d);
        return false;
    }
    key.n.reset(n);
    key.e.reset(e);
    key.d.reset(d);
    return BN_num_bits(n) == 2048;
}

struct Sm2Key {
    Bytes d;          // 32 bytes, big-endian
    Bytes publicKey;  // 65 bytes: 04 || x || y
};

// d drawn uniformly from 1..n-2, the range the SM2 signature standard requires.
bool generateSm2(Sm2Key& key)
{
    std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_sm2));
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    if (!group || !ctx)
        return false;
    Bn range(BN_dup(EC_GROUP_get0_order(group.get())));
    Bn d(BN_new());
    if (!range || !d || !BN_sub_word(range.get(), 2) || !BN_priv_rand_range(d.get(), range.get()) ||
        !BN_add_word(d.get(), 1))
        return false;
    std::unique_ptr<EC_POINT, PointFree> q(EC_POINT_new(group.get()));
    if (!q || !EC_POINT_mul(group.get(), q.get(), d.get(), nullptr, nullptr, ctx.get()))
        return false;
    key.publicKey.assign(65, 0);
    if (EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED, key.publicKey.data(),
                           key.publicKey.size(), ctx.get()) != 65)
        return false;
    key.d.assign(32, 0);
    return BN_bn2binpad(d.get(), key.d.data(), 32) == 32;
}

// Textbook RSA on little-endian strings of 256 bytes: in^exponent mod modulus.
bool rsaTransform(const Bytes& in, const BIGNUM* exponent, const BIGNUM* modulus, Bytes& out)
{
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn x = fromLittleEndian(in);
    Bn r(BN_new());
    if (!ctx || !x || !r || BN_cmp(x.get(), modulus) >= 0 ||
        !BN_mod_exp(r.get(), x.get(), exponent, modulus, ctx.get()))
        return false;
    out = toLittleEndian(r.get(), kRsaBytes);
    return true;
}

// Each block: 255 bytes of the credentials and a random non-zero top byte below the modulus
// top byte (so the number stays below the modulus; the library drops that byte), enciphered
// with the unwrap key's private exponent.
bool makeBlob(const Bytes& credentials, const RsaKey& unwrap, Bytes& blob)
{
    const int modulusTop = toLittleEndian(unwrap.n.get(), kRsaBytes)[kRsaBytes - 1];  // >= 0x80
    blob.clear();
    for (int i = 0; i < 4; ++i) {
        Bytes block(kRsaBytes, 0);
        std::memcpy(block.data(), credentials.data() + kBlockPayload * i, kBlockPayload);
        const Bytes top = randomBytes(1);
        if (top.empty())
            return false;
        block[kRsaBytes - 1] = static_cast<unsigned char>(1 + top[0] % (modulusTop - 1));
        Bytes cipher;
        if (!rsaTransform(block, unwrap.d.get(), unwrap.n.get(), cipher))
            return false;
        blob.insert(blob.end(), cipher.begin(), cipher.end());
    }
    return true;
}

using Values = std::vector<std::pair<std::string, Bytes>>;

std::string format(const char* header, const Values& values)
{
    static const char* digits = "0123456789abcdef";
    std::string text = header;
    for (const auto& [name, bytes] : values) {
        text += "\n" + name + " =\n";
        for (size_t i = 0; i < bytes.size(); ++i) {
            text += digits[bytes[i] >> 4];
            text += digits[bytes[i] & 15];
            if (i % 32 == 31 || i + 1 == bytes.size())
                text += "\n";
        }
    }
    return text;
}

bool writePrivateFile(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
}

// The reader of the format above; false on a line that is neither a comment, a name nor hex.
bool readValues(const std::string& path, std::map<std::string, Bytes>& values)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line, current;
    while (std::getline(in, line)) {
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        line = line.substr(start);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            current = line.substr(0, eq);
            while (!current.empty() && current.back() == ' ')
                current.pop_back();
            if (current.empty() || values.count(current) || line.find_first_not_of(" ", eq + 1) != std::string::npos)
                return false;
            values[current];
            continue;
        }
        if (current.empty() || line.size() % 2 != 0)
            return false;
        for (size_t i = 0; i < line.size(); i += 2) {
            if (!std::isxdigit(static_cast<unsigned char>(line[i])) ||
                !std::isxdigit(static_cast<unsigned char>(line[i + 1])))
                return false;
            values[current].push_back(static_cast<unsigned char>(std::stoi(line.substr(i, 2), nullptr, 16)));
        }
    }
    return true;
}

bool hasLength(const std::map<std::string, Bytes>& values, const char* name, size_t length)
{
    auto it = values.find(name);
    return it != values.end() && it->second.size() == length;
}

bool equalAt(const Bytes& credentials, int offset, const Bytes& value)
{
    return std::memcmp(credentials.data() + offset, value.data(), value.size()) == 0;
}

// Reads the two files back and checks the set as the library and the pad will use it: the blob
// unwraps to credentials whose fields match the pad's, the host exponent and the pad's exponent
// undo each other under the shared modulus, and the SM2 public key belongs to the private key.
bool checkSet(const std::string& libraryPath, const std::string& padPath)
{
    std::map<std::string, Bytes> lib, pad;
    if (!readValues(libraryPath, lib) || !readValues(padPath, pad))
        return fail("the written files cannot be read back");
    if (!hasLength(lib, "credential_blob", 1024) || !hasLength(lib, "unwrap_exponent", 256) ||
        !hasLength(lib, "unwrap_modulus", 256) || !hasLength(pad, "host_modulus", 256) ||
        !hasLength(pad, "pad_exponent", 256) || !hasLength(pad, "sm2_user_id", 16) ||
        !hasLength(pad, "sm2_message", 16) || !hasLength(pad, "sm2_public_key", 65))
        return fail("a value is missing or has the wrong length");

    Bn unwrapE = fromLittleEndian(lib["unwrap_exponent"]);
    Bn unwrapN = fromLittleEndian(lib["unwrap_modulus"]);
    Bytes credentials;
    for (int i = 0; i < 4; ++i) {
        const Bytes block(lib["credential_blob"].begin() + kRsaBytes * i,
                          lib["credential_blob"].begin() + kRsaBytes * (i + 1));
        Bytes plain;
        if (!rsaTransform(block, unwrapE.get(), unwrapN.get(), plain))
            return fail("a blob block does not unwrap");
        credentials.insert(credentials.end(), plain.begin(), plain.begin() + kBlockPayload);
    }
    if (!equalAt(credentials, kHostModulusAt, pad["host_modulus"]) ||
        !equalAt(credentials, kUserIdAt, pad["sm2_user_id"]) ||
        !equalAt(credentials, kMessageAt, pad["sm2_message"]) ||
        !equalAt(credentials, kPublicKeyAt, pad["sm2_public_key"]))
        return fail("the unwrapped credentials do not match the pad's values");

    const Bytes hostExponentBytes(credentials.begin() + kHostExponentAt, credentials.begin() + kHostExponentAt + 256);
    Bn hostE = fromLittleEndian(hostExponentBytes);
    Bn padE = fromLittleEndian(pad["pad_exponent"]);
    Bn hostN = fromLittleEndian(pad["host_modulus"]);
    if (BN_num_bits(hostN.get()) != 2048 || BN_num_bits(unwrapN.get()) != 2048)
        return fail("a modulus is not 2048 bits long");
    // A record-shaped number (below 2^1280) and a full-width one both come back.
    for (int bytes : {160, 255}) {
        Bytes probe = randomBytes(bytes);
        if (probe.empty())
            return fail("no random bytes");
        probe.resize(kRsaBytes, 0);
        Bytes there, back;
        if (!rsaTransform(probe, hostE.get(), hostN.get(), there) ||
            !rsaTransform(there, padE.get(), hostN.get(), back) || back != probe)
            return fail("the host and pad exponents do not undo each other");
    }

    std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_sm2));
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn d(BN_bin2bn(credentials.data() + kPrivateKeyAt, 32, nullptr));
    Bn limit(BN_dup(EC_GROUP_get0_order(group.get())));
    BN_sub_word(limit.get(), 1);  // d must stay below n - 1
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), limit.get()) >= 0)
        return fail("the SM2 private key is outside 1..n-2");
    std::unique_ptr<EC_POINT, PointFree> q(EC_POINT_new(group.get()));
    Bytes expected(65, 0);
    if (!EC_POINT_mul(group.get(), q.get(), d.get(), nullptr, nullptr, ctx.get()) ||
        EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED, expected.data(), 65, ctx.get()) != 65 ||
        expected != pad["sm2_public_key"])
        return fail("the SM2 public key does not belong to the private key");
    OPENSSL_cleanse(credentials.data(), credentials.size());
    return true;
}

const char* kLibraryHeader =
    "# DOV_URUZA credential set, library side. Written by tools/make_credentials.\n"
    "# Embedded into the library by the build (CMake setting DOV_URUZA_CREDENTIALS).\n"
    "# Format: '#' starts a comment; \"name =\" starts a value, followed by lines of hex digits.\n"
    "# Every value is the byte string as used, byte 0 first; RSA numbers are little-endian.\n"
    "# credential_blob: four 256-byte blocks; each unwraps under the unwrap key (textbook RSA)\n"
    "#   to 255 bytes of the host credentials (byte 255 of each result is dropped).\n"
    "# unwrap_exponent, unwrap_modulus: the 2048-bit RSA key that unwraps the blob.\n"
    "# Keep a deployment's set private; the development set is for development and tests only.\n";

const char* kPadHeader =
    "# DOV_URUZA credential set, pad side. Written by tools/make_credentials.\n"
    "# What an encrypting pad holds to check the host's certificate and encipher its data keys.\n"
    "# Format: '#' starts a comment; \"name =\" starts a value, followed by lines of hex digits.\n"
    "# Every value is the byte string as used, byte 0 first; RSA numbers are little-endian.\n"
    "# host_modulus, pad_exponent: the pad's half of the host RSA key (textbook RSA).\n"
    "# sm2_user_id, sm2_message: the identity and message of the host's SM2 signature.\n"
    "# sm2_public_key: 04 || x || y, coordinates big-endian, on the SM2 recommended curve.\n";

bool makeSet(const std::string& folder)
{
    RsaKey unwrap, host;
    Sm2Key sm2;
    if (!generateRsa(unwrap) || !generateRsa(host))
        return fail("RSA key generation failed");
    if (!generateSm2(sm2))
        return fail("SM2 key generation failed");
    Bytes userId = randomBytes(16), message = randomBytes(16);
    // The bytes past the used fields are never read; random rather than a recognisable pattern.
    Bytes credentials = randomBytes(kCredentialsLength);
    if (userId.empty() || message.empty() || credentials.empty())
        return fail("no random bytes");

    const Bytes hostExponent = toLittleEndian(host.d.get(), 256);
    const Bytes hostModulus = toLittleEndian(host.n.get(), 256);
    std::memcpy(credentials.data() + kHostExponentAt, hostExponent.data(), 256);
    std::memcpy(credentials.data() + kHostModulusAt, hostModulus.data(), 256);
    std::memcpy(credentials.data() + kUserIdAt, userId.data(), 16);
    std::memcpy(credentials.data() + kMessageAt, message.data(), 16);
    std::memcpy(credentials.data() + kPublicKeyAt, sm2.publicKey.data(), 65);
    std::memcpy(credentials.data() + kPrivateKeyAt, sm2.d.data(), 32);
    static_assert(kPrivateKeyAt + 32 == kUsedLength, "credential layout");

    Bytes blob;
    if (!makeBlob(credentials, unwrap, blob))
        return fail("the blob cannot be made");
    OPENSSL_cleanse(credentials.data(), credentials.size());

    const Values library = {{"credential_blob", blob},
                            {"unwrap_exponent", toLittleEndian(unwrap.e.get(), 256)},
                            {"unwrap_modulus", toLittleEndian(unwrap.n.get(), 256)}};
    const Values pad = {{"host_modulus", hostModulus},
                        {"pad_exponent", toLittleEndian(host.e.get(), 256)},
                        {"sm2_user_id", userId},
                        {"sm2_message", message},
                        {"sm2_public_key", sm2.publicKey}};
    const std::string libraryPath = folder + "/library.txt";
    const std::string padPath = folder + "/pad.txt";
    if (!writePrivateFile(libraryPath, format(kLibraryHeader, library)) ||
        !writePrivateFile(padPath, format(kPadHeader, pad)))
        return fail("the files cannot be written");
    return checkSet(libraryPath, padPath);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_credentials <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    ::mkdir(folder.c_str(), 0700);
    if (!makeSet(folder))
        return 1;
    std::printf("make_credentials: wrote and checked %s/library.txt and %s/pad.txt\n", folder.c_str(),
                folder.c_str());
    return 0;
}
