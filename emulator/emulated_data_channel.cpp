/*
 * Plays the pad's end of the data channel as a state machine that moves only when the host calls.
 * A command on usage 1 drops the running exchange, picks a mode and queues the first answers;
 * writes on usages 2 and 0 then carry that mode forward, and reads on usages 0 and 2 take what was
 * queued. Host calls arrive through a Collection and are handled under mutex_, which also covers
 * the verdict and key source callbacks, so these must not call back into the channel. Planned
 * failures are checked before an exchange changes, and unexpected calls are noted in surprises_.
 */
#include "emulated_data_channel.h"

#include <algorithm>
#include <utility>

namespace emu {

namespace {

constexpr size_t kKeyMessageLength = 256;
constexpr size_t kUidLength = 16;

// The fourth byte is the XOR of the other three and 0x80: for GetInfo with parameter 0, 0x84 ^
// 0x05 ^ 0x00 ^ 0x80 = 0x01.
std::vector<uint8_t> command(uint8_t code, uint8_t parameter) {
    const uint8_t check = static_cast<uint8_t>(datacode::Header ^ code ^ parameter ^ 0x80);
    return {datacode::Header, code, parameter, check};
}

const char* stepName(DataStep step) {
    switch (step) {
        case DataStep::WriteCommand: return "write command";
        case DataStep::ReadAck: return "read ack";
        case DataStep::WriteAck: return "write ack";
        case DataStep::ReadData: return "read data";
        case DataStep::WriteData: return "write data";
    }
    return "?";
}

}  // namespace

// Looks only at the chunk number, not at the data. Numbers start at 1, so an n of 0 never
// certifies. With 33-byte reports, 32 of them data, n = 8 matches a 256-byte upload.
CertificateVerdict certifyAfterChunk(int n) {
    return [n](const std::vector<uint8_t>&, int chunk) {
        return chunk == n ? datacode::Certified : datacode::Ok;
    };
}

CertificateVerdict dataErrorAtChunk(int n) {
    return [n](const std::vector<uint8_t>&, int chunk) {
        return chunk == n ? datacode::DataError : datacode::Ok;
    };
}

CertificateVerdict neverCertify() {
    return [](const std::vector<uint8_t>&, int) { return datacode::Ok; };
}

// Whole chunks may overshoot 256 bytes, so check gets just the first 256. With 63 data bytes per
// chunk the decision falls at chunk 5, after 315 bytes. Either answer ends the upload, so check
// runs at most once in it.
CertificateVerdict certifyWhen(std::function<bool(const std::vector<uint8_t>&)> check) {
    return [check](const std::vector<uint8_t>& received, int) {
        if (received.size() < kKeyMessageLength) return datacode::Ok;
        const std::vector<uint8_t> certificate(received.begin(),
                                               received.begin() + kKeyMessageLength);
        return check(certificate) ? datacode::Certified : datacode::DataError;
    };
}

// One of the channel's collections as the machine sees it; calls go to the channel, as long
// as it exists.
class DataChannel::Collection : public machine::HidHandler {
public:
    Collection(DataChannel* owner, uint16_t usage) : owner_(owner), usage_(usage) {}
    // Taking the lock waits for a host call that is still running in the channel. Once this
    // returns, later calls fail here and no longer touch the owner, which may then be destroyed.
    void detach() {
        std::lock_guard<std::mutex> lock(mutex_);
        owner_ = nullptr;
    }
    bool writeReport(const uint8_t* report, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return owner_ != nullptr && owner_->onWrite(usage_, report, length);
    }
    bool readReport(uint8_t* report, size_t length, size_t* got) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return owner_ != nullptr && owner_->onRead(usage_, report, length, got);
    }

private:
    std::mutex mutex_;
    // Not owned; null after detach(). The machine may hold this handler longer than the channel
    // lives.
    DataChannel* owner_;
    const uint16_t usage_;
};

DataChannel::DataChannel(DataChannelConfig config) : config_(std::move(config)) {
    // Key message and identifier are brought to their fixed sizes here and in the setters, because
    // queueKeyReport() copies by offset up to 256 without looking at the vector's size.
    config_.keyMessage.resize(kKeyMessageLength, 0);
    config_.uid.resize(kUidLength, 0);
}

DataChannel::~DataChannel() { unplug(); }

void DataChannel::attach() {
    // Attaching twice replaces the old collections instead of adding a second set.
    unplug();
    for (uint16_t usage : config_.usages) {
        machine::HidCollection collection;
        collection.vendorId = config_.vendorId;
        collection.productId = config_.productId;
        collection.usagePage = config_.usagePage;
        collection.usage = usage;
        switch (usage) {
            // Commands are four bytes and only go from host to pad, so this collection has no
            // input report.
            case 1: collection.outputReportLength = 4; break;
            case 2:
                collection.inputReportLength = config_.dataReportLength;
                collection.outputReportLength = config_.dataReportLength;
                break;
            default:
                collection.inputReportLength = 2;
                collection.outputReportLength = 2;
                break;
        }
        auto handler = std::make_shared<Collection>(this, usage);
        const machine::DeviceId id = machine::attachHid(collection, handler);
        // The lock covers only the bookkeeping, not the call into the machine. Both lists grow
        // together in the order of config_.usages, and deviceOfUsage() relies on that order.
        std::lock_guard<std::mutex> lock(mutex_);
        handlers_.push_back(handler);
        devices_.push_back(id);
    }
}

void DataChannel::unplug() {
    std::vector<machine::DeviceId> devices;
    std::vector<std::shared_ptr<Collection>> handlers;
    {
        // The lists are emptied under the lock but worked through after it is released. A host
        // call locks the collection first and the channel second, so calling detach() with mutex_
        // held could deadlock. A second unplug() finds empty lists and does nothing.
        std::lock_guard<std::mutex> lock(mutex_);
        devices.swap(devices_);
        handlers.swap(handlers_);
    }
    for (auto& handler : handlers) handler->detach();
    for (machine::DeviceId id : devices) machine::unplug(id);
}

bool DataChannel::attached() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !devices_.empty();
}

std::vector<machine::DeviceId> DataChannel::deviceIds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return devices_;
}

machine::DeviceId DataChannel::deviceOfUsage(uint16_t usage) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Position i in devices_ belongs to position i in usages. Before attach() the list is empty
    // and the result is -1; when a usage is listed twice, the first one wins.
    for (size_t i = 0; i < devices_.size() && i < config_.usages.size(); ++i) {
        if (config_.usages[i] == usage) return devices_[i];
    }
    return -1;
}

void DataChannel::failAt(DataStep step, int nth) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.emplace_back(step, nth);
}

void DataChannel::setVerdict(CertificateVerdict verdict) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_.verdict = std::move(verdict);
}

void DataChannel::setKeyMessage(std::vector<uint8_t> message) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A report already queued keeps its old bytes. If a key source is set, its message replaces
    // this one at the next key read.
    message.resize(kKeyMessageLength, 0);
    config_.keyMessage = std::move(message);
}

void DataChannel::setKeyMessageSource(KeyMessageSource source) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_.keyMessageSource = std::move(source);
}

void DataChannel::setUid(std::vector<uint8_t> uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    uid.resize(kUidLength, 0);
    config_.uid = std::move(uid);
}

std::vector<DataChannel::Record> DataChannel::record() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

std::vector<DataChannel::Record> DataChannel::takeRecord() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Record> taken;
    taken.swap(record_);
    return taken;
}

void DataChannel::clearRecord() {
    std::lock_guard<std::mutex> lock(mutex_);
    record_.clear();
    surprises_.clear();
    // The call counters restart but failures_ stays, so a failure planned for call 2 strikes again
    // on the second call after clearing.
    std::fill(std::begin(stepCalls_), std::end(stepCalls_), 0);
}

std::vector<uint8_t> DataChannel::receivedCertificate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return certificate_;
}

std::vector<std::string> DataChannel::surprises() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return surprises_;
}

std::vector<uint8_t> DataChannel::getInfoCommand() { return command(datacode::GetInfo, 0); }

std::vector<uint8_t> DataChannel::writeStartCommand(uint32_t length) {
    // The parameter counts units of 512 bytes, rounded down: 256 gives 0 and 1024 gives 2.
    return command(datacode::WriteStart, static_cast<uint8_t>(length >> 9));
}

std::vector<uint8_t> DataChannel::keyReadStartCommand() { return command(datacode::KeyReadStart, 0); }

std::vector<uint8_t> DataChannel::getUidCommand() {
    // Written out instead of built by command(), since its last byte is 0x00 where the XOR rule
    // would give 0x94.
    return {datacode::Header, datacode::GetUid, 0x00, 0x00};
}

// Counts the call and tells whether it is planned to fail. Failed calls count too, so a retry
// after a failure at call 1 is call 2. The caller must hold mutex_.
bool DataChannel::failsNow(DataStep step) {
    const int call = ++stepCalls_[static_cast<int>(step)];
    for (const auto& failure : failures_) {
        if (failure.first == step && failure.second == call) return true;
    }
    return false;
}

bool DataChannel::onWrite(uint16_t usage, const uint8_t* report, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> bytes(report, report + length);
    DataStep step;
    switch (usage) {
        case 0: step = DataStep::WriteAck; break;
        case 1: step = DataStep::WriteCommand; break;
        case 2: step = DataStep::WriteData; break;
        default:
            record_.push_back({usage, true, bytes, false});
            surprises_.push_back("write on usage " + std::to_string(usage));
            return false;
    }
    // A failed write is recorded but never reaches the handlers below, so mode and queues stay as
    // they were and the host can repeat the call.
    if (failsNow(step)) {
        record_.push_back({usage, true, bytes, true});
        return false;
    }
    record_.push_back({usage, true, bytes, false});
    switch (step) {
        case DataStep::WriteCommand: onCommand(bytes); break;
        case DataStep::WriteData: onCertificateChunk(bytes); break;
        default: onHostAck(bytes); break;
    }
    return true;
}

bool DataChannel::onRead(uint16_t usage, uint8_t* report, size_t length, size_t* got) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<std::vector<uint8_t>>* queue = nullptr;
    DataStep step;
    switch (usage) {
        case 0: queue = &pendingAcks_; step = DataStep::ReadAck; break;
        case 2: queue = &pendingData_; step = DataStep::ReadData; break;
        default:
            surprises_.push_back("read on usage " + std::to_string(usage));
            return false;
    }
    // Checked before the queue is touched: the waiting report stays in place and the next read
    // still gets it.
    if (failsNow(step)) {
        record_.push_back({usage, false, {}, true});
        return false;
    }
    if (queue->empty()) {
        surprises_.push_back(std::string(stepName(step)) + " with nothing to say");
        return false;
    }
    std::vector<uint8_t> bytes = std::move(queue->front());
    queue->pop_front();
    // A buffer shorter than the report cuts it, and the rest is lost because the report has
    // already left the queue.
    bytes.resize(std::min(bytes.size(), length));
    std::copy(bytes.begin(), bytes.end(), report);
    if (got != nullptr) *got = bytes.size();
    // A key report can be acknowledged only after the host has read it; an earlier acknowledgement
    // counts as out of turn.
    if (usage == 2 && mode_ == Mode::Key) keyAwaitingAck_ = true;
    record_.push_back({usage, false, std::move(bytes), false});
    return true;
}

void DataChannel::onCommand(const std::vector<uint8_t>& cmd) {
    // Every command starts afresh: answers the host never collected are dropped.
    pendingAcks_.clear();
    pendingData_.clear();
    // A refused or unknown command therefore also ends the exchange that was running.
    mode_ = Mode::Idle;
    if (cmd == getInfoCommand()) {
        // This reply comes as a data report alone, with no acknowledgement before it, and the mode
        // stays Idle because nothing follows.
        std::vector<uint8_t> reply(config_.dataReportLength, 0);
        if (!reply.empty()) reply[0] = config_.infoReplyId;
        pendingData_.push_back(std::move(reply));
    } else if (cmd.size() == 4 && cmd[0] == datacode::Header && cmd[1] == datacode::WriteStart &&
               cmd == command(datacode::WriteStart, cmd[2])) {
        // Any parameter is accepted; rebuilding the command from cmd[2] only verifies the check
        // byte. The previous certificate stays readable until an upload is accepted.
        queueAck(config_.writeStartAck);
        if (config_.writeStartAck == datacode::Ok) {
            mode_ = Mode::Certificate;
            certificate_.clear();
            certificateChunks_ = 0;
        }
    } else if (cmd == keyReadStartCommand()) {
        queueAck(config_.keyReadStartAck);
        if (config_.keyReadStartAck == datacode::Ok) {
            if (config_.keyMessageSource) {
                config_.keyMessage = config_.keyMessageSource();
                // The source may return any length, so its message is sized again before the first
                // report is cut from it.
                config_.keyMessage.resize(kKeyMessageLength, 0);
            }
            mode_ = Mode::Key;
            keySent_ = 0;
            keyAwaitingAck_ = false;
            // The first key report is queued together with the acknowledgement; the later ones
            // wait for the host's answers.
            queueKeyReport();
        }
    } else if (cmd == getUidCommand()) {
        queueAck(config_.getUidAck);
        if (config_.getUidAck == datacode::Ok) {
            mode_ = Mode::Uid;
            pendingData_.push_back(dataReport(config_.uid.data(), config_.uid.size()));
        }
    } else {
        surprises_.push_back("unknown command");
    }
}

void DataChannel::onCertificateChunk(const std::vector<uint8_t>& report) {
    if (mode_ != Mode::Certificate) {
        surprises_.push_back("data report outside an upload");
        return;
    }
    // Byte 0 is the report ID and is left out, so a 33-byte report adds 32 bytes.
    if (!report.empty()) certificate_.insert(certificate_.end(), report.begin() + 1, report.end());
    ++certificateChunks_;
    // The verdict sees the data including this chunk. Only Certified and DataError close the
    // upload; after them another chunk is a surprise.
    const uint8_t code = config_.verdict ? config_.verdict(certificate_, certificateChunks_)
                                         : datacode::Ok;
    queueAck(code);
    if (code == datacode::Certified || code == datacode::DataError) mode_ = Mode::Idle;
}

void DataChannel::onHostAck(const std::vector<uint8_t>& ack) {
    if (mode_ == Mode::Key && keyAwaitingAck_) {
        // keySent_ already includes the report being acknowledged. With 32 bytes per report, the
        // first seven acknowledgements must be AckMore and the eighth, at 256, AckLast. A wrong
        // code is noted, but the download goes on.
        const uint8_t expected = keySent_ < kKeyMessageLength ? datacode::AckMore : datacode::AckLast;
        if (ack.size() != 2 || ack[1] != expected) surprises_.push_back("wrong key acknowledgement");
        keyAwaitingAck_ = false;
        if (keySent_ < kKeyMessageLength) {
            queueKeyReport();
        } else {
            mode_ = Mode::Idle;
        }
        return;
    }
    if (mode_ == Mode::Uid) {
        if (ack != std::vector<uint8_t>{datacode::UidEndId, datacode::UidEndCode}) {
            surprises_.push_back("wrong identifier end");
        }
        mode_ = Mode::Idle;
        return;
    }
    surprises_.push_back("acknowledgement out of turn");
}

void DataChannel::queueAck(uint8_t code) { pendingAcks_.push_back({config_.ackReportId, code}); }

// The next key report carries the next dataReportLength - 1 bytes of the message; past its end
// the report is filled with zeros.
void DataChannel::queueKeyReport() {
    // The test for zero keeps the unsigned subtraction from wrapping to a huge size.
    const size_t payload = config_.dataReportLength > 0 ? config_.dataReportLength - 1u : 0u;
    std::vector<uint8_t> chunk(payload, 0);
    // With 63 data bytes per report, four reports carry 252 bytes, and the fifth takes the last 4
    // and leaves 59 zeros.
    const size_t take = std::min(payload, kKeyMessageLength - keySent_);
    std::copy_n(config_.keyMessage.begin() + static_cast<std::ptrdiff_t>(keySent_), take, chunk.begin());
    keySent_ += take;
    pendingData_.push_back(dataReport(chunk.data(), chunk.size()));
}

std::vector<uint8_t> DataChannel::dataReport(const uint8_t* payload, size_t payloadLength) const {
    std::vector<uint8_t> report(config_.dataReportLength, 0);
    if (report.empty()) return report;
    report[0] = config_.dataReportId;
    // One byte is reserved for the report ID. A longer payload is cut and a shorter one leaves
    // zeros: a 16-byte identifier in a 33-byte report is followed by 16 of them.
    std::copy_n(payload, std::min(payloadLength, report.size() - 1), report.begin() + 1);
    return report;
}

}  // namespace emu
