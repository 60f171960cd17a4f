// An encrypting pad as a whole: the pad's pen and control collections (Pad), its four data
// collections (DataChannel) and the firmware behind them (PadFirmware) that checks the host's
// certificate, hands out fresh keys at each open and enciphers the pen reports with the
// cipher of the encryption type the host set.
#ifndef DOV_EMULATOR_ENCRYPTING_PAD_H
#define DOV_EMULATOR_ENCRYPTING_PAD_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "credential_file.h"
#include "emulated_data_channel.h"
#include "pad.h"
#include "pad_firmware.h"

namespace emu {

struct EncryptingPadConfig {
    // The model-table row whose IDs the pad carries; -1: the row of "enSQ0105".
    int row = -1;
    // The pad side of the credential set the pad is configured with.
    PadCredentials credentials = builtInPadCredentials();
    uint16_t dataReportLength = 33;
    std::vector<uint8_t> uid = {0x44, 0x4F, 0x56, 0x2D, 0x55, 0x49, 0x44, 0x2D,
                                0x30, 0x30, 0x30, 0x31, 0xA5, 0x5A, 0x00, 0x7F};
    uint8_t penReportId = 0x02;
    // Byte 0 of the pad's acknowledgements on the data channel.
    uint8_t ackReportId = 0x00;
    // The pen and control collections in enumeration order; empty: the pad's default pair.
    std::vector<PadCollection> collections;
};

class EncryptingPad {
public:
    explicit EncryptingPad(EncryptingPadConfig config = {});
    ~EncryptingPad();
    EncryptingPad(const EncryptingPad&) = delete;
    EncryptingPad& operator=(const EncryptingPad&) = delete;

    void attach();
    void unplug();

    Pad& pad() { return *pad_; }
    DataChannel& channel() { return *channel_; }
    PadFirmware& firmware() { return *firmware_; }
    int row() const { return row_; }

    // Enciphers and sends one report: up to four samples, the header's count and the cipher
    // (cipher::ByEncryptionType follows the type the host set). Returns the report sent.
    std::vector<uint8_t> sendPoints(const std::vector<PenSample>& samples, int count,
                                    uint8_t cipherCode = cipher::ByEncryptionType);
    std::vector<uint8_t> sendBody(const std::vector<uint8_t>& plainBody, int count,
                                  uint8_t cipherCode = cipher::ByEncryptionType);
    // The report the pad would send now, without sending it.
    std::vector<uint8_t> reportFor(const std::vector<PenSample>& samples, int count,
                                   uint8_t cipherCode = cipher::ByEncryptionType);
    void sendReport(const std::vector<uint8_t>& report);

private:
    EncryptingPadConfig config_;
    int row_;
    std::unique_ptr<PadFirmware> firmware_;
    std::unique_ptr<Pad> pad_;
    std::unique_ptr<DataChannel> channel_;
};

// Feeds a stroke to an encrypting pad from a thread of its own: whenever the host has a read
// pending it sends the next report of pointsPerReport samples (1 to 4), repeating the stroke
// when repeat is set. Stops and joins on stop() or destruction.
class EncryptedPenStreamer {
public:
    EncryptedPenStreamer(EncryptingPad& pad, std::vector<PenSample> stroke, int pointsPerReport = 4,
                         bool repeat = true);
    ~EncryptedPenStreamer();
    EncryptedPenStreamer(const EncryptedPenStreamer&) = delete;
    EncryptedPenStreamer& operator=(const EncryptedPenStreamer&) = delete;
    void stop();
    int reportsSent() const { return reports_.load(); }

private:
    void run();
    EncryptingPad& pad_;
    std::vector<PenSample> stroke_;
    int pointsPerReport_;
    bool repeat_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reports_{0};
    std::thread thread_;
};

}  // namespace emu

#endif
