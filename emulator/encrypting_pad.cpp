#include "encrypting_pad.h"

#include <algorithm>
#include <chrono>

#include "machine.h"

namespace emu {

namespace {

// Falls back in steps: the named row, then the first row that encrypts by default, then row 11.
int defaultRow()
{
    const int named = padrow::firstRowNamed("enSQ0105");
    if (named >= 0) return named;
    for (int row = 0; row < padrow::Rows; ++row) {
        if (padrow::encryptingByDefault(row)) return row;
    }
    return 11;
}

}  // namespace

EncryptingPad::EncryptingPad(EncryptingPadConfig config)
    : config_(std::move(config)), row_(config_.row >= 0 ? config_.row : defaultRow())
{
    firmware_ = std::make_unique<PadFirmware>(config_.credentials);

    PadConfig padConfig = PadConfig::forRow(row_, PadKind::Encrypting);
    padConfig.penReportId = config_.penReportId;
    padConfig.collections = config_.collections;
    pad_ = std::make_unique<Pad>(padConfig);

    DataChannelConfig channelConfig;
    channelConfig.vendorId = padrow::vendorId(row_);
    channelConfig.productId = padrow::productId(row_);
    channelConfig.dataReportLength = config_.dataReportLength;
    channelConfig.uid = config_.uid;
    channelConfig.ackReportId = config_.ackReportId;
    channel_ = std::make_unique<DataChannel>(channelConfig);
    firmware_->plugInto(*channel_);
}

EncryptingPad::~EncryptingPad()
{
    // The channel calls into the firmware: it goes first.
    channel_.reset();
    pad_.reset();
}

void EncryptingPad::attach()
{
    pad_->attach();
    channel_->attach();
}

void EncryptingPad::unplug()
{
    channel_->unplug();
    pad_->unplug();
}

std::vector<uint8_t> EncryptingPad::reportFor(const std::vector<PenSample>& samples, int count,
                                              uint8_t cipherCode)
{
    // The host sets the type on the pad while the firmware does the enciphering, so it is carried
    // over before a report is built and a change applies from the next one. count is passed on as
    // given, not taken from samples.
    firmware_->setEncryptionType(pad_->encryptionType());
    return firmware_->encryptedReport(samples, count, cipherCode, config_.penReportId);
}

std::vector<uint8_t> EncryptingPad::sendPoints(const std::vector<PenSample>& samples, int count,
                                               uint8_t cipherCode)
{
    std::vector<uint8_t> report = reportFor(samples, count, cipherCode);
    sendReport(report);
    return report;
}

std::vector<uint8_t> EncryptingPad::sendBody(const std::vector<uint8_t>& plainBody, int count,
                                             uint8_t cipherCode)
{
    firmware_->setEncryptionType(pad_->encryptionType());
    std::vector<uint8_t> report =
        firmware_->encryptedReportOfBody(plainBody, count, cipherCode, config_.penReportId);
    sendReport(report);
    return report;
}

void EncryptingPad::sendReport(const std::vector<uint8_t>& report) { pad_->sendReport(report); }

EncryptedPenStreamer::EncryptedPenStreamer(EncryptingPad& pad, std::vector<PenSample> stroke,
                                           int pointsPerReport, bool repeat)
    : pad_(pad), stroke_(std::move(stroke)), pointsPerReport_(std::clamp(pointsPerReport, 1, 4)),
      repeat_(repeat), thread_([this] { run(); })
{
}

EncryptedPenStreamer::~EncryptedPenStreamer() { stop(); }

void EncryptedPenStreamer::stop()
{
    // The flag comes first, or the join would wait on a repeating stroke forever. Later calls find
    // nothing to join.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void EncryptedPenStreamer::run()
{
    size_t next = 0;
    while (!stop_ && !stroke_.empty()) {
        const machine::DeviceId device = pad_.pad().penDevice();
        // Without a pen device the loop polls until one is attached.
        if (device < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The wait is bounded so that stop_ is looked at again even when the host never reads.
        if (!machine::waitForPendingRead(device, 20)) continue;
        std::vector<PenSample> batch;
        // A batch never runs over the end of the stroke: ten samples at four per report go out as
        // 4, 4 and 2, and a repeat starts in a new report.
        while (batch.size() < static_cast<size_t>(pointsPerReport_) && next < stroke_.size()) {
            batch.push_back(stroke_[next++]);
        }
        pad_.sendPoints(batch, static_cast<int>(batch.size()));
        ++reports_;
        if (next >= stroke_.size()) {
            if (!repeat_) break;
            next = 0;
        }
    }
}

}  // namespace emu
