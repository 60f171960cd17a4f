/*
 * Plays the pad's side of an encrypted link: it judges host certificates, makes data keys and
 * packs pen samples into enciphered reports. plugInto hands the channel two callbacks, so the
 * certificate check and the key message run whenever the channel asks for them. A certificate
 * passes through the RSA step, then the layout, copy and signature checks, and the first one to
 * fail leaves its reason behind. A key message that succeeds replaces the stored keys, and a
 * report is enciphered under whichever set is stored when it is built. One mutex guards the keys
 * and the refusal text, while the counters and the encryption type are atomics.
 */
#include "pad_firmware.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "emulated_data_channel.h"

namespace emu {

namespace {

constexpr size_t kRecordLength = 256;
constexpr char kVendorText[] = "Vorizudor";  // 9 letters; the record carries its zero too
constexpr size_t kVendorAt = 64;
// Counting the terminating zero, the text fills bytes 64 to 73, which leaves the gap 74 to 79
// before the copy.
constexpr size_t kVendorLength = 10;
constexpr size_t kCopyAt = 80;
constexpr size_t kCopyLength = 80;
constexpr size_t kTailAt = 160;
// Four points of 8 bytes, which is also exactly two 16-byte cipher blocks, so CBC needs no
// padding.
constexpr size_t kBodyLength = 32;

// Clears the number before releasing it, because the plain key bytes pass through such a BIGNUM in
// padRsa.
struct BnDeleter {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// The last byte is the most significant one. A failed conversion gives a null Bn, which the caller
// has to test.
Bn littleEndian(const uint8_t* bytes, size_t length)
{
    return Bn(BN_lebin2bn(bytes, static_cast<int>(length), nullptr));
}

// Textbook RSA on 256-byte little-endian strings under the pad's exponent; empty when the
// input is not below the modulus or the arithmetic fails.
std::vector<uint8_t> padRsa(const PadCredentials& credentials, const std::vector<uint8_t>& input)
{
    Bn x = littleEndian(input.data(), input.size());
    Bn e = littleEndian(credentials.padExponent.data(), credentials.padExponent.size());
    Bn n = littleEndian(credentials.hostModulus.data(), credentials.hostModulus.size());
    Bn r(BN_new());
    std::unique_ptr<BN_CTX, void (*)(BN_CTX*)> ctx(BN_CTX_new(), BN_CTX_free);
    // The null tests come first so that BN_cmp never sees a null. An input at or above the modulus
    // would be reduced, and undoing the step would then give a different number, so it is refused.
    if (!x || !e || !n || !r || !ctx || BN_cmp(x.get(), n.get()) >= 0 ||
        BN_mod_exp(r.get(), x.get(), e.get(), n.get(), ctx.get()) != 1)
        return {};
    std::vector<uint8_t> out(kRecordLength, 0);
    // Pads with zeros at the high end, so a small result still fills 256 bytes. A well-formed
    // certificate record needs this, since its last 96 bytes are zero.
    BN_bn2lebinpad(r.get(), out.data(), static_cast<int>(out.size()));
    return out;
}

// Shared by both ciphers; the algorithm decides how many bytes are read from key. The plain length
// must be a multiple of 16, or the final step fails and the result is empty.
std::vector<uint8_t> encipherCbc(const EVP_CIPHER* algorithm, const uint8_t* key, const uint8_t* iv,
                                 const std::vector<uint8_t>& plain)
{
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(),
                                                                   EVP_CIPHER_CTX_free);
    // One spare block, the most that EVP_EncryptUpdate may write beyond its input length.
    std::vector<uint8_t> out(plain.size() + 16);
    int length = 0;
    int last = 0;
    // Padding is switched off after the init call, which sets up the context. With it on, a
    // 32-byte body would grow to 48 bytes and no longer fit the report.
    if (!ctx || algorithm == nullptr ||
        EVP_EncryptInit_ex(ctx.get(), algorithm, nullptr, key, iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &length, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + length, &last) != 1)
        return {};
    out.resize(static_cast<size_t>(length + last));
    return out;
}

// Builds the key from an encoded curve point. The result is null when any step fails, for instance
// when the point is not on the curve.
std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> sm2PublicKey(const std::vector<uint8_t>& point)
{
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(nullptr, EVP_PKEY_free);
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* raw = nullptr;
    // The builder only refers to the point's bytes until OSSL_PARAM_BLD_to_param runs, so point
    // has to stay alive up to there. The chain stops at the first failure and leaves key null.
    if (builder != nullptr && ctx != nullptr &&
        OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) == 1 &&
        OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1 &&
        (params = OSSL_PARAM_BLD_to_param(builder)) != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
        EVP_PKEY_fromdata(ctx, &raw, EVP_PKEY_PUBLIC_KEY, params) == 1)
        key.reset(raw);
    // These calls accept null, so one cleanup path serves success and each partial failure.
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

// DER form of an SM2 signature (r, s big-endian 32-byte fields), as OpenSSL verifies it.
std::vector<uint8_t> derSignature(const uint8_t* r, const uint8_t* s)
{
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* br = BN_bin2bn(r, 32, nullptr);
    BIGNUM* bs = BN_bin2bn(s, 32, nullptr);
    std::vector<uint8_t> der;
    // ECDSA_SIG_set0 takes ownership only when it succeeds. After a failure br and bs still belong
    // to this function and are freed below.
    if (sig != nullptr && br != nullptr && bs != nullptr && ECDSA_SIG_set0(sig, br, bs) == 1) {
        br = bs = nullptr;  // owned by sig now
        // The first call only measures. The length varies, because DER drops leading zeros and
        // adds one before a high top bit.
        const int length = i2d_ECDSA_SIG(sig, nullptr);
        if (length > 0) {
            der.resize(static_cast<size_t>(length));
            // i2d_ECDSA_SIG moves the pointer it is given past the output, so it gets a copy.
            uint8_t* p = der.data();
            i2d_ECDSA_SIG(sig, &p);
        }
    }
    BN_free(br);
    BN_free(bs);
    ECDSA_SIG_free(sig);
    return der;
}

// Tests the half-open range from..to; to must not exceed the size of bytes.
bool allZero(const std::vector<uint8_t>& bytes, size_t from, size_t to)
{
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to), [](uint8_t b) { return b == 0; });
}

}  // namespace

// Coordinates keep 20 bits and pressure 16; higher bits are dropped. For example, x = 0x12345 and
// y = 0x26789 give 45 23 89 67, then status and pressure, then 0x12.
std::array<uint8_t, 8> penPoint(const PenSample& sample)
{
    // Unsigned copies keep the shifts well defined for negative values.
    const uint32_t x = static_cast<uint32_t>(sample.x);
    const uint32_t y = static_cast<uint32_t>(sample.y);
    const uint32_t pressure = static_cast<uint32_t>(sample.pressure);
    return {static_cast<uint8_t>(x & 0xFF),
            static_cast<uint8_t>((x >> 8) & 0xFF),
            static_cast<uint8_t>(y & 0xFF),
            static_cast<uint8_t>((y >> 8) & 0xFF),
            sample.status,
            static_cast<uint8_t>(pressure & 0xFF),
            static_cast<uint8_t>((pressure >> 8) & 0xFF),
            static_cast<uint8_t>((((x >> 16) & 0x0F) << 4) | ((y >> 16) & 0x0F))};
}

std::vector<uint8_t> encipherSm4Cbc(const uint8_t* key, const uint8_t* iv, const std::vector<uint8_t>& plain)
{
    return encipherCbc(EVP_sm4_cbc(), key, iv, plain);
}

std::vector<uint8_t> encipherAes256Cbc(const uint8_t* key, const uint8_t* iv, const std::vector<uint8_t>& plain)
{
    return encipherCbc(EVP_aes_256_cbc(), key, iv, plain);
}

PadFirmware::PadFirmware(PadCredentials credentials) : credentials_(std::move(credentials)) {}

// Both callbacks take mutex_, which is not recursive, so the channel must not invoke them from
// code that already holds it.
void PadFirmware::plugInto(DataChannel& channel)
{
    channel.setVerdict(certifyWhen([this](const std::vector<uint8_t>& certificate) {
        return acceptsCertificate(certificate);
    }));
    channel.setKeyMessageSource([this] { return nextKeyMessage(); });
}

bool PadFirmware::acceptsCertificate(const std::vector<uint8_t>& certificate)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before any test, so certificates of the wrong length are included.
    ++checked_;
    lastRefusal_.clear();
    if (certificate.size() != kRecordLength) {
        lastRefusal_ = "certificate is not 256 bytes long";
        return false;
    }
    // Applying the pad's exponent undoes the host's encipherment and yields the plain record.
    const std::vector<uint8_t> record = padRsa(credentials_, certificate);
    if (record.empty()) {
        lastRefusal_ = "certificate does not decipher";
        return false;
    }
    // checkRecord has already stored the reason when it returns false.
    if (!checkRecord(record)) return false;
    ++accepted_;
    return true;
}

// Expects a 256-byte record and a caller that holds mutex_, since it writes lastRefusal_. The
// cheap byte comparisons run before the signature check.
bool PadFirmware::checkRecord(const std::vector<uint8_t>& record)
{
    if (std::memcmp(record.data() + kVendorAt, kVendorText, kVendorLength) != 0) {
        lastRefusal_ = "no vendor text";
        return false;
    }
    // Covers bytes 74 to 79 and 160 to 255.
    if (!allZero(record, kVendorAt + kVendorLength, kCopyAt) || !allZero(record, kTailAt, kRecordLength)) {
        lastRefusal_ = "gaps not zero";
        return false;
    }
    // Bytes 0 to 79 hold signature, text and gap, so the copy at 80 to 159 repeats all three.
    if (std::memcmp(record.data(), record.data() + kCopyAt, kCopyLength) != 0) {
        lastRefusal_ = "copy of the first 80 bytes differs";
        return false;
    }
    // r and s are taken as they lie in the record, without reversal: they are big-endian although
    // the record as a whole is a little-endian number.
    if (!verifySignature(record.data(), record.data() + 32)) {
        lastRefusal_ = "signature does not verify";
        return false;
    }
    return true;
}

bool PadFirmware::verifySignature(const uint8_t* r, const uint8_t* s)
{
    auto key = sm2PublicKey(credentials_.sm2PublicKey);
    const std::vector<uint8_t> der = derSignature(r, s);
    if (!key || der.empty()) return false;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    if (!md || pctx == nullptr) {
        EVP_PKEY_CTX_free(pctx);
        return false;
    }
    // The signer's identity goes into the digest (Z). md only borrows pctx.
    if (EVP_PKEY_CTX_set1_id(pctx, credentials_.sm2UserId.data(), credentials_.sm2UserId.size()) != 1) {
        EVP_PKEY_CTX_free(pctx);
        return false;
    }
    // Attached before the init call, so that the digest starts with the user ID already set.
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx);
    // Only a result of 1 counts as verified; OpenSSL uses 0 and negative values for a mismatch or
    // an error.
    const bool verified =
        EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key.get()) == 1 &&
        EVP_DigestVerify(md.get(), der.data(), der.size(), credentials_.sm2Message.data(),
                         credentials_.sm2Message.size()) == 1;
    // md still refers to pctx, so it has to go first.
    md.reset();
    EVP_PKEY_CTX_free(pctx);
    return verified;
}

std::vector<uint8_t> PadFirmware::nextKeyMessage()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Keys in bytes 0 to 79, random bytes the host does not read after them; the top byte
    // stays zero so that the number is below any 2048-bit modulus.
    std::vector<uint8_t> plain(kRecordLength, 0);
    RAND_bytes(plain.data(), static_cast<int>(kRecordLength - 1));
    PenDataKeys keys;
    // The offsets 0, 32, 48 and 64 follow the layout that the host reads back; changing one means
    // changing the host's side too.
    std::memcpy(keys.aesKey.data(), plain.data() + 0, 32);
    std::memcpy(keys.aesIv.data(), plain.data() + 32, 16);
    std::memcpy(keys.sm4Key.data(), plain.data() + 48, 16);
    std::memcpy(keys.sm4Iv.data(), plain.data() + 64, 16);
    std::vector<uint8_t> message = padRsa(credentials_, plain);
    // The first 80 bytes are the keys themselves, so the buffer is wiped once the message exists.
    OPENSSL_cleanse(plain.data(), plain.size());
    // On failure the host gets 256 zero bytes, while the previous keys and the message count stay
    // untouched.
    if (message.empty()) return std::vector<uint8_t>(kRecordLength, 0);
    keys_ = keys;
    hasKeys_ = true;
    ++keyMessages_;
    return message;
}

void PadFirmware::setEncryptionType(uint8_t type) { encryptionType_ = type; }

uint8_t PadFirmware::encryptionType() const { return encryptionType_; }

// The raw type stays stored, so encryptionType() reports even an unknown value that is mapped to
// SM4 here.
uint8_t PadFirmware::cipherForType() const
{
    return encryptionType_ == cipher::Aes ? cipher::Aes : cipher::Sm4;
}

bool PadFirmware::hasKeys() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return hasKeys_;
}

// Returns a copy, so a report keeps one consistent key set even if a new key message arrives
// meanwhile.
PenDataKeys PadFirmware::keys() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_;
}

std::string PadFirmware::lastRefusal() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastRefusal_;
}

// Samples beyond the fourth are ignored, but count is not adjusted: five samples with count 5 give
// four points and a header that says 5.
std::vector<uint8_t> PadFirmware::encryptedReport(const std::vector<PenSample>& samples, int count,
                                                  uint8_t cipherCode, uint8_t reportId) const
{
    std::vector<uint8_t> body(kBodyLength, 0);
    for (size_t i = 0; i < samples.size() && i < 4; ++i) {
        const auto point = penPoint(samples[i]);
        std::copy(point.begin(), point.end(), body.begin() + static_cast<std::ptrdiff_t>(8 * i));
    }
    return encryptedReportOfBody(body, count, cipherCode, reportId);
}

std::vector<uint8_t> PadFirmware::encryptedReportOfBody(const std::vector<uint8_t>& plainBody, int count,
                                                        uint8_t cipherCode, uint8_t reportId) const
{
    std::vector<uint8_t> plain = plainBody;
    // A shorter body is filled with zeros and a longer one is cut to 32 bytes.
    plain.resize(kBodyLength, 0);
    // The 0xFF marker is compared before masking, as masking would turn it into code 15.
    const uint8_t code = cipherCode == cipher::ByEncryptionType ? cipherForType() : (cipherCode & 0x0F);
    const PenDataKeys k = keys();
    std::vector<uint8_t> body;
    if (code == cipher::Sm4) {
        body = encipherSm4Cbc(k.sm4Key.data(), k.sm4Iv.data(), plain);
    } else if (code == cipher::Aes) {
        body = encipherAes256Cbc(k.aesKey.data(), k.aesIv.data(), plain);
    } else {
        body = plain;  // a cipher this pad does not know: the bytes go out as they are
    }
    std::vector<uint8_t> report;
    report.reserve(2 + kBodyLength);
    report.push_back(reportId);
    // AES with four points gives 0x24. A count above 15 loses its high bits: 20 becomes 4.
    report.push_back(static_cast<uint8_t>((code << 4) | (count & 0x0F)));
    report.insert(report.end(), body.begin(), body.end());
    // Keeps the report at 34 bytes even when enciphering failed and body is empty; the missing
    // bytes are then zero.
    report.resize(2 + kBodyLength, 0);
    return report;
}

}  // namespace emu
