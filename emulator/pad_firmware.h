// The encrypting pad's firmware, written against OpenSSL as an independent peer of the library:
// it checks the host's certificate, hands out fresh data keys for each open as an RSA-enciphered
// key message, and enciphers pen reports with SM4-CBC or AES-256-CBC under those keys.
//
// The certificate: textbook RSA under the pad's exponent gives a 256-byte little-endian record:
// SM2 signature r || s (64), "Vorizudor" with its zero (10), 6 zeros, a copy of bytes 0 to 79,
// 96 zeros. The signature must verify over the set's message under its user ID and public key.
//
// The key message: the textbook-RSA encipherment under the pad's exponent of a 256-byte number
// whose bytes 0 to 79 are the keys: AES-256 key (32), AES IV (16), SM4 key (16), SM4 IV (16).
//
// A pen report (34 bytes): report id, header (cipher code << 4 | point count), and a 32-byte
// body of four 8-byte points enciphered in CBC mode from the IV of the keys, every report on its
// own. Thread-safe: the host's calls arrive on its threads, the test's on its own.
#ifndef DOV_EMULATOR_PAD_FIRMWARE_H
#define DOV_EMULATOR_PAD_FIRMWARE_H

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "credential_file.h"
#include "pad.h"

namespace emu {

class DataChannel;

namespace cipher {
constexpr uint8_t Sm4 = 1;
constexpr uint8_t Aes = 2;
// The cipher that the host's encryption type selects.
constexpr uint8_t ByEncryptionType = 0xFF;
}  // namespace cipher

// The 8-byte PenPoint of a sample: x low 16 bits LE, y low 16 bits LE, status, pressure LE,
// then x bits 16-19 in the high nibble and y bits 16-19 in the low nibble.
std::array<uint8_t, 8> penPoint(const PenSample& sample);

struct PenDataKeys {
    std::array<uint8_t, 32> aesKey{};
    std::array<uint8_t, 16> aesIv{};
    std::array<uint8_t, 16> sm4Key{};
    std::array<uint8_t, 16> sm4Iv{};
};

// Enciphers 32 bytes with OpenSSL's SM4-CBC (16-byte key) or AES-256-CBC (32-byte key), no
// padding. Empty on failure.
std::vector<uint8_t> encipherSm4Cbc(const uint8_t* key, const uint8_t* iv, const std::vector<uint8_t>& plain);
std::vector<uint8_t> encipherAes256Cbc(const uint8_t* key, const uint8_t* iv, const std::vector<uint8_t>& plain);

class PadFirmware {
public:
    explicit PadFirmware(PadCredentials credentials = builtInPadCredentials());

    // Answers certificate chunks through the channel's verdict and hands it a fresh key message
    // at every key read. The channel must not outlive the firmware.
    void plugInto(DataChannel& channel);

    // True when the 256 bytes are a certificate of the host this pad is configured for.
    bool acceptsCertificate(const std::vector<uint8_t>& certificate);
    // Fresh random keys, kept as the current keys; returns their key message.
    std::vector<uint8_t> nextKeyMessage();

    // The encryption type the host set (control command 0x83); 1 selects SM4, 2 AES; others
    // fall back to SM4, as the type 1 that the host sends by default.
    void setEncryptionType(uint8_t type);
    uint8_t encryptionType() const;
    uint8_t cipherForType() const;

    // The keys of the last key message; hasKeys() is false before the first.
    bool hasKeys() const;
    PenDataKeys keys() const;

    // A whole 34-byte report: up to four samples (unused points zero), the count for the header
    // (0 to 15, may differ from the samples given) and the cipher code (cipher::ByEncryptionType,
    // 1, 2, or any other nibble, whose body is then sent as plain bytes).
    std::vector<uint8_t> encryptedReport(const std::vector<PenSample>& samples, int count,
                                         uint8_t cipherCode = cipher::ByEncryptionType,
                                         uint8_t reportId = 0x01) const;
    // The same from a raw 32-byte body.
    std::vector<uint8_t> encryptedReportOfBody(const std::vector<uint8_t>& plainBody, int count,
                                               uint8_t cipherCode = cipher::ByEncryptionType,
                                               uint8_t reportId = 0x01) const;

    int certificatesChecked() const { return checked_; }
    int certificatesAccepted() const { return accepted_; }
    int keyMessagesSent() const { return keyMessages_; }
    // Why the last certificate was refused ("" when accepted), never with key material.
    std::string lastRefusal() const;

private:
    bool checkRecord(const std::vector<uint8_t>& record);
    bool verifySignature(const uint8_t* r, const uint8_t* s);

    const PadCredentials credentials_;
    mutable std::mutex mutex_;
    std::atomic<uint8_t> encryptionType_{1};
    bool hasKeys_ = false;
    PenDataKeys keys_;
    std::string lastRefusal_;
    std::atomic<int> checked_{0};
    std::atomic<int> accepted_{0};
    std::atomic<int> keyMessages_{0};
};

}  // namespace emu

#endif
