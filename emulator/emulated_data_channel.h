// The pad's data channel as the pad's firmware runs it: four HID collections of usage page 0
// (usages 0 to 3) that carry acknowledgements, commands and data reports, and the pad's side
// of the three exchanges (certificate upload, key message download, identifier read).
//
// The channel is described as data (DataChannelConfig); every report that crosses it is
// recorded, so a test can compare an exchange byte for byte and then check that nothing else
// was sent or received. It attaches on its own (any vendor and product ID) or beside an
// emulated pad with the pad's IDs.
#ifndef DOV_EMULATOR_EMULATED_DATA_CHANNEL_H
#define DOV_EMULATOR_EMULATED_DATA_CHANNEL_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "machine.h"

namespace emu {

namespace datacode {
// The vendor IDs whose data collections the host library takes (the emulator keeps its own
// copy; it never includes the library's table), and a vendor it knows only for the control
// channel.
constexpr uint16_t Vendors[] = {0xD0A1, 0xD0A2, 0xD0A5};
constexpr uint16_t ControlOnlyVendor = 0xD0A3;

constexpr uint8_t Header = 0x84;
constexpr uint8_t GetInfo = 0x05;
constexpr uint8_t WriteStart = 0x84;
constexpr uint8_t KeyReadStart = 0x85;
constexpr uint8_t GetUid = 0x90;
constexpr uint8_t Ok = 0x01;
constexpr uint8_t DataError = 0xFE;
constexpr uint8_t Certified = 0x8F;
constexpr uint8_t AckMore = 0x91;
constexpr uint8_t AckLast = 0x9F;
constexpr uint8_t UidEndId = 0x92;
constexpr uint8_t UidEndCode = 0x90;
constexpr uint8_t DataId = 0x99;
}  // namespace datacode

// The answer to one certificate chunk, decided from every data byte received in this
// transfer so far (in order) and the chunk's number (1 for the first).
using CertificateVerdict = std::function<uint8_t(const std::vector<uint8_t>& received, int chunk)>;

// CMD_CERTIFIED in answer to chunk n, CMD_OK before it.
CertificateVerdict certifyAfterChunk(int n);
// CMD_DATA_ERROR in answer to chunk n, CMD_OK before it.
CertificateVerdict dataErrorAtChunk(int n);
// CMD_OK to every chunk.
CertificateVerdict neverCertify();
// The firmware's check: CMD_OK until 256 bytes have arrived, then CMD_CERTIFIED when check
// accepts the first 256 bytes, CMD_DATA_ERROR when not.
CertificateVerdict certifyWhen(std::function<bool(const std::vector<uint8_t>& certificate)> check);

// The pad's firmware: the key message for a key read that starts now (asked once per read,
// under the channel's lock; it must not call back into the channel).
using KeyMessageSource = std::function<std::vector<uint8_t>()>;

// The steps of an exchange at which the pad can be told to fail the host's call.
enum class DataStep {
    WriteCommand,  // host writes a DataCommand (usage 1)
    ReadAck,       // host reads a DataAck (usage 0)
    WriteAck,      // host writes a DataAck (usage 0)
    ReadData,      // host reads a DataReport (usage 2)
    WriteData,     // host writes a DataReport (usage 2)
};

struct DataChannelConfig {
    uint16_t vendorId = 0xD0A1;
    uint16_t productId = 0x010B;  // model-table row 11, an encrypting model
    uint16_t usagePage = 0;
    // The collections, attached in this order; a usage outside 0..3 makes a collection that
    // the host must refuse.
    std::vector<uint16_t> usages = {0, 1, 2, 3};
    // Input (and output) report length of the usage-2 collection: 1 + the chunk length.
    uint16_t dataReportLength = 33;

    // Byte 0 of every acknowledgement the pad sends.
    uint8_t ackReportId = 0x00;
    // Byte 0 of the get-info reply (the host requires 0x99) and of the key and identifier reports.
    uint8_t infoReplyId = datacode::DataId;
    uint8_t dataReportId = datacode::DataId;
    // Codes of the acknowledgements to the three start commands.
    uint8_t writeStartAck = datacode::Ok;
    uint8_t keyReadStartAck = datacode::Ok;
    uint8_t getUidAck = datacode::Ok;

    CertificateVerdict verdict = certifyAfterChunk(8);
    std::vector<uint8_t> keyMessage = std::vector<uint8_t>(256, 0);
    // When set, replaces keyMessage at every key-read start (fresh keys for each open).
    KeyMessageSource keyMessageSource;
    std::vector<uint8_t> uid = std::vector<uint8_t>(16, 0);
};

class DataChannel {
public:
    // One report that crossed the channel, as the host wrote it or as the pad handed it out.
    struct Record {
        uint16_t usage;
        bool fromHost;  // true: the host wrote it; false: the host read it
        std::vector<uint8_t> bytes;  // what the host wrote, or what it was given
        bool failed;    // the pad failed this call on demand (a failed read carries no bytes)
    };

    explicit DataChannel(DataChannelConfig config = {});
    ~DataChannel();
    DataChannel(const DataChannel&) = delete;
    DataChannel& operator=(const DataChannel&) = delete;

    void attach();
    void unplug();
    bool attached() const;
    // Machine ids of the collections, in config.usages order.
    std::vector<machine::DeviceId> deviceIds() const;
    machine::DeviceId deviceOfUsage(uint16_t usage) const;

    // Fails the host's nth call (1 for the first since attach or clearRecord) of this step.
    void failAt(DataStep step, int nth);

    // Settings that may change between exchanges.
    void setVerdict(CertificateVerdict verdict);
    void setKeyMessage(std::vector<uint8_t> message);
    void setKeyMessageSource(KeyMessageSource source);
    void setUid(std::vector<uint8_t> uid);

    // Every report in the order it crossed; takeRecord empties the record.
    std::vector<Record> record() const;
    std::vector<Record> takeRecord();
    void clearRecord();
    // The certificate bytes received in the last upload (chunk data in order).
    std::vector<uint8_t> receivedCertificate() const;
    // Host calls that the pad failed, refused or could not answer, as short texts (empty when
    // everything the host did was expected).
    std::vector<std::string> surprises() const;

    const DataChannelConfig& config() const { return config_; }

    // The DataCommand bytes the host library sends, for comparing against the record.
    static std::vector<uint8_t> getInfoCommand();
    static std::vector<uint8_t> writeStartCommand(uint32_t length);
    static std::vector<uint8_t> keyReadStartCommand();
    static std::vector<uint8_t> getUidCommand();

private:
    class Collection;
    enum class Mode { Idle, Certificate, Key, Uid };

    bool onWrite(uint16_t usage, const uint8_t* report, size_t length);
    bool onRead(uint16_t usage, uint8_t* report, size_t length, size_t* got);
    bool failsNow(DataStep step);
    void onCommand(const std::vector<uint8_t>& command);
    void onCertificateChunk(const std::vector<uint8_t>& report);
    void onHostAck(const std::vector<uint8_t>& ack);
    void queueAck(uint8_t code);
    void queueKeyReport();
    std::vector<uint8_t> dataReport(const uint8_t* payload, size_t payloadLength) const;

    mutable std::mutex mutex_;
    DataChannelConfig config_;
    std::vector<machine::DeviceId> devices_;
    std::vector<std::shared_ptr<Collection>> handlers_;
    std::vector<Record> record_;
    std::vector<std::string> surprises_;
    std::deque<std::vector<uint8_t>> pendingAcks_;
    std::deque<std::vector<uint8_t>> pendingData_;
    Mode mode_ = Mode::Idle;
    std::vector<uint8_t> certificate_;
    int certificateChunks_ = 0;
    size_t keySent_ = 0;
    bool keyAwaitingAck_ = false;
    int stepCalls_[5] = {0, 0, 0, 0, 0};
    std::vector<std::pair<DataStep, int>> failures_;
};

}  // namespace emu

#endif
