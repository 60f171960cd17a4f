// The pad's firmware as the host sees it over HID: the pen-report collection that sends pen
// samples, the control collection that answers the control commands (maxima, report mode,
// encryption type) with feature reports, and collections the host has to pass over.
//
// The pad is described as data (PadConfig): its identifiers, its kind, its collections in
// enumeration order, its answers and the failures it produces on demand. Every feature report
// the host sets or asks for is recorded with its exact bytes, so a test can drive the pad
// through a step, compare what arrived and then check that nothing else did.
//
// One firmware runs behind all collections of the pad: whichever qualifying collection the host
// happens to talk to answers the control commands the same way.
#ifndef DOV_EMULATOR_PAD_H
#define DOV_EMULATOR_PAD_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "machine.h"

namespace emu {

// The pad's own copy of the identifiers the host's model table knows pads by.
namespace padrow {
constexpr uint16_t LegacyVendor = 0xD0A0;
constexpr uint16_t ControlVendors[] = {0xD0A1, 0xD0A2, 0xD0A3, 0xD0A4, 0xD0A5};
constexpr uint16_t VendorWithoutRow = 0xD0A5;
constexpr int Rows = 58;
constexpr std::array<uint8_t, 2> ReplyMarker = {0x5A, 0xA5};

uint16_t vendorId(int row);
uint16_t productId(int row);  // 0x0100 + row
const char* modelName(int row);
// Whether the row stands for an encrypting model out of the box.
bool encryptingByDefault(int row);
bool legacy(int row);
// The first row with this model name, -1 when there is none.
int firstRowNamed(const std::string& name);
}  // namespace padrow

namespace padcmd {
constexpr uint8_t ReportId = 0x02;
constexpr uint8_t GetMaxXY = 0x01;
constexpr uint8_t GetMaxPressure = 0x08;
constexpr uint8_t SetReportMode = 0x10;
constexpr uint8_t SetEncryptionType = 0x83;
constexpr uint8_t GetEncryptionType = 0x86;
}  // namespace padcmd

enum class PadKind {
    Legacy,      // big-endian 8-byte reports, no control collection
    Plain10,     // 10-byte reports
    Plain14,     // 14-byte reports, 20-bit coordinates
    Plain34,     // 34-byte reports carrying one 8-byte point
    Encrypting,  // answers the encryption-type commands with the reply marker; 34-byte reports
};

// The input report length of a kind's layout (Legacy 8, Plain10 10, Plain14 14, else 34).
uint16_t layoutLength(PadKind kind);

// What a collection does. Pen collections carry the input reports; every collection with a
// feature report answers the control commands (unless answersControl is false); Other
// collections send no input reports.
enum class Role { Pen, Control, Other };

struct PadCollection {
    Role role = Role::Pen;
    uint16_t usagePage = 0x000D;
    uint16_t usage = 1;
    int featureReportLength = -1;  // -1: the pad's featureReportLength
    int inputReportLength = -1;    // -1: the pad's input report length for Pen, 0 otherwise
    bool answersControl = true;

    static PadCollection pen(uint16_t usagePage = 0x000D);
    static PadCollection control(uint16_t usagePage = 0xFF00);
    // Collections the host must refuse: usage 2; usage page 0x0001; no feature report.
    static PadCollection wrongUsage();
    static PadCollection wrongUsagePage();
    static PadCollection noFeatureReport();
};

// How the pad fills the marker bytes of its answers to 0x83 (bytes 1 and 2) and 0x86 (byte 2).
enum class Marker {
    Auto,             // Right for an Encrypting pad, Zero for every other kind
    Right,            // CTRL_REPLY_MARKER
    WrongFirstByte,   // first byte changed, second right
    WrongSecondByte,  // first byte right, second changed
    Zero,             // zeros, as a pad without encryption answers
};

enum class FeatureCall { Set, Get };

// Fail the host's HidD_SetFeature or HidD_GetFeature. command -1 means any command (a Get
// belongs to the command set last); nth 0 fails every such call, n > 0 only the n-th
// (counted from 1 since attach or clearFailures).
struct FeatureFailure {
    FeatureCall call = FeatureCall::Set;
    int command = -1;
    int nth = 0;
};

// A canned answer: for this command (and parameter, -1 any) the reply's bytes from byte 1 on
// are these, cut to the report length; the rest of the reply is zero.
struct CannedReply {
    uint8_t command = 0;
    int parameter = -1;
    std::vector<uint8_t> bytes;
};

struct PadConfig {
    uint16_t vendorId = 0xD0A1;
    uint16_t productId = 0x0107;  // model-table row 7, a plain model
    PadKind kind = PadKind::Plain10;
    // In enumeration order. Empty: a pen collection then a control collection (a Legacy pad:
    // the pen collection alone).
    std::vector<PadCollection> collections;
    // The feature report length every collection declares unless it says otherwise (any of
    // 0..4096; the answers fill what fits).
    int featureReportLength = 5;
    // The pen collection's input report length: 0 takes the kind's layout length; any other
    // value (16, 300 ...) is declared and every report is cut or zero-padded to it.
    int inputReportLength = 0;
    uint8_t penReportId = 0x02;

    // Answers. maxX and maxY go to bytes 1..4 when the exchange is 5 bytes long, else to bytes
    // 1..2 (low 16 bits); maxPressure to bytes 1..2.
    uint32_t maxX = 43400;
    uint32_t maxY = 27200;
    uint32_t maxPressure = 2047;
    uint8_t encryptionType = 1;  // answered to 0x86; 0x83 changes it
    Marker setTypeMarker = Marker::Auto;
    Marker getTypeMarker = Marker::Auto;
    std::vector<CannedReply> cannedReplies;
    std::vector<FeatureFailure> failures;

    // The pad of a model-table row: its IDs, Legacy for the legacy vendor's rows, Encrypting
    // for rows encrypting by default, Plain10 otherwise.
    static PadConfig forRow(int row);
    static PadConfig forRow(int row, PadKind kind);
};

// One feature report call the host made on the pad.
struct FeatureRecord {
    FeatureCall call = FeatureCall::Set;
    int collection = 0;          // index in the pad's collections
    std::vector<uint8_t> bytes;  // Set: the host's report; Get: the reply handed back
    bool failed = false;         // failed on demand (a failed Get hands back nothing)
};

// One pen sample. status 0x07 marks the pressure valid in the plain layouts; the legacy layout
// has no status and sends pressure 0 for an invalid sample.
struct PenSample {
    int x = 0;
    int y = 0;
    int pressure = 0;
    uint8_t status = 0x07;
};

class Pad {
public:
    explicit Pad(PadConfig config = {});
    ~Pad();  // unplugs
    Pad(const Pad&) = delete;
    Pad& operator=(const Pad&) = delete;

    // Attaches the collections in order; attaching again after unplug gives new DeviceIds.
    void attach();
    void unplug();
    bool attached() const;
    std::vector<machine::DeviceId> deviceIds() const;
    machine::DeviceId deviceOf(int collection) const;
    // The first Pen (or Control) collection's device, -1 when there is none or not attached.
    machine::DeviceId penDevice() const;
    machine::DeviceId controlDevice() const;
    const PadConfig& config() const;
    uint16_t inputReportLength() const;  // of the pen collection

    // Answers and failures that may change between steps.
    void setMaxima(uint32_t maxX, uint32_t maxY, uint32_t maxPressure);
    void setMarkers(Marker setType, Marker getType);
    void addCannedReply(CannedReply reply);
    void fail(FeatureFailure failure);
    void failSetFeature(int command, int nth = 0) { fail({FeatureCall::Set, command, nth}); }
    void failGetFeature(int command, int nth = 0) { fail({FeatureCall::Get, command, nth}); }
    void clearFailures();

    // The firmware's state: the last report mode set (-1 before any), the encryption type.
    int reportMode() const;
    uint8_t encryptionType() const;

    // The record of feature calls, oldest first.
    std::vector<FeatureRecord> record() const;
    std::vector<FeatureRecord> takeRecord();
    // The host reports of the Set calls in the record, which is emptied.
    std::vector<std::vector<uint8_t>> takeHostReports();
    bool recordEmpty() const;
    void clearRecord();
    // The record as text, one call a line, for failure messages.
    std::string describeRecord() const;

    // The host report the library sends for a command: report id, command, parameter, zeros.
    static std::vector<uint8_t> hostReport(uint8_t command, uint8_t parameter, size_t length = 5);

    // Pen source. Reports go to the pen collection in the pad's layout, a copy to each handle
    // open on it; where that handle has no read pending they wait in its input buffer.
    std::vector<uint8_t> penReport(const PenSample& sample) const;
    std::vector<uint8_t> sendPoint(int x, int y, int pressure, bool valid = true);
    std::vector<uint8_t> sendSample(const PenSample& sample);
    void sendStroke(const std::vector<PenSample>& stroke);
    void sendReport(const std::vector<uint8_t>& report);

private:
    class Firmware;
    class Collection;
    std::shared_ptr<Firmware> firmware_;
};

// The report of a layout for one sample: Legacy (big-endian, pressure word p << 5, 0x0021 for
// 1, 0x0020 for none), Plain10, Plain14 and Plain34/Encrypting (one PenPoint in bytes 1..8). Bytes not
// named by a layout are zero; the result is exactly layoutLength(kind) bytes.
std::vector<uint8_t> encodePenReport(PadKind kind, uint8_t reportId, const PenSample& sample);

// A smooth synthetic stroke of count samples inside the given ranges: a pen that touches down,
// sweeps a curve and lifts (pressure rising and falling, the last sample without pressure).
std::vector<PenSample> syntheticStroke(int count, int maxX, int maxY, int maxPressure);

// Feeds a stroke to the pad's pen collection from a thread of its own: whenever the host has a
// read pending it delivers the next sample (repeating the stroke when repeat is set). Stops
// and joins on stop() or destruction.
class PenStreamer {
public:
    PenStreamer(Pad& pad, std::vector<PenSample> stroke, bool repeat = true);
    ~PenStreamer();
    PenStreamer(const PenStreamer&) = delete;
    PenStreamer& operator=(const PenStreamer&) = delete;
    void stop();
    int delivered() const { return delivered_.load(); }

private:
    void run();
    Pad& pad_;
    std::vector<PenSample> stroke_;
    bool repeat_;
    std::atomic<bool> stop_{false};
    std::atomic<int> delivered_{0};
    std::thread thread_;
};

}  // namespace emu

#endif
