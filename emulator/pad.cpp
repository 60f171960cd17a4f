#include "pad.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

namespace emu {

// ---------------------------------------------------------------------------------------------
// The model rows as the pad's maker numbers them.

namespace padrow {
namespace {

// Indexed by row, so the order is fixed. Names repeat (rows 0, 7 and 13 are all SQ0105), which is
// why a name alone does not identify a row.
const char* const kModelNames[Rows] = {
    "SQ0105",   "SQ0111",   "SQ0104",   "SQ0106",   "SQ0110",   "SQ0114",   "SQ0103",
    "SQ0105",   "SQ0110",   "SQ0112",   "SQ0114",   "enSQ0105", "enSQ0103", "SQ0105",
    "enSQ0103", "enSQ0105", "enSQ0110", "SQ0102",   "SQ0112",   "enSQ0112", "SQ0105",
    "SQ0112",   "enSQ0102", "enSQ0112", "",         "SQ0105",   "enSQ0102", "enSQ0105",
    "",         "SQ0107",   "enSQ0109", "SQ0109",   "enSQ0109", "enSQ0101", "enSQ0102",
    "enSQ0110", "enSQ0114", "enSQ0114", "SQ0103",   "SQ0110",   "SQ0101",   "enSQ0108",
    "enSQ0102", "enSQ0102", "enSQ0105", "enSQ0101", "enSQ0102", "enSQ0102", "enSQ0103",
    "enSQ0109", "enSQ0113", "enSQ0113", "enSQ0105", "enSQ0105", "enSQ0105", "enSQ0114",
    "SQ0105",   "SQ0105",
};

// Membership in this list decides whether a row encrypts; the model name is not consulted.
constexpr int kEncryptingRows[] = {11, 12, 14, 15, 16, 19, 22, 23, 26, 27, 30, 32, 33, 35, 36,
                                   37, 41, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55};

bool inRange(int row) { return row >= 0 && row < Rows; }

}  // namespace

// Rows 0 to 5 are legacy, 6 to 52 share 0xD0A1, 53 to 55 share 0xD0A2, and 56 and 57 have an ID
// each. A row outside the table gives 0, which also makes legacy() false for it.
uint16_t vendorId(int row) {
    if (!inRange(row)) return 0;
    if (row <= 5) return LegacyVendor;
    if (row <= 52) return 0xD0A1;
    if (row <= 55) return 0xD0A2;
    return row == 56 ? 0xD0A3 : 0xD0A4;
}

// Row 7 gives 0x0107 and the last row, 57, gives 0x0139; outside the table the result is 0.
uint16_t productId(int row) { return inRange(row) ? static_cast<uint16_t>(0x0100 + row) : 0; }

const char* modelName(int row) { return inRange(row) ? kModelNames[row] : ""; }

// Needs no range check: a row outside the table is simply not found in the list.
bool encryptingByDefault(int row) {
    return std::find(std::begin(kEncryptingRows), std::end(kEncryptingRows), row) !=
           std::end(kEncryptingRows);
}

bool legacy(int row) { return vendorId(row) == LegacyVendor; }

// Scans upwards, so a repeated name gives its lowest row: "SQ0110" gives 4, although rows 8 and 39
// carry it too. The comparison is exact, including case.
int firstRowNamed(const std::string& name) {
    for (int row = 0; row < Rows; ++row)
        if (name == kModelNames[row]) return row;
    return -1;
}

}  // namespace padrow

// ---------------------------------------------------------------------------------------------
// Configuration helpers.

uint16_t layoutLength(PadKind kind) {
    switch (kind) {
        case PadKind::Legacy: return 8;
        case PadKind::Plain10: return 10;
        case PadKind::Plain14: return 14;
        case PadKind::Plain34:
        case PadKind::Encrypting: return 34;
    }
    // Reached only by a value that is none of the enumerators.
    return 34;
}

PadCollection PadCollection::pen(uint16_t usagePage) {
    PadCollection c;
    c.role = Role::Pen;
    c.usagePage = usagePage;
    return c;
}

PadCollection PadCollection::control(uint16_t usagePage) {
    PadCollection c;
    c.role = Role::Control;
    c.usagePage = usagePage;
    return c;
}

// Only the usage differs from a pen collection. It still declares the pad's feature report length
// and answers control commands, so the usage is all a host has to refuse it by.
PadCollection PadCollection::wrongUsage() {
    PadCollection c;
    c.role = Role::Other;
    c.usage = 2;
    return c;
}

PadCollection PadCollection::wrongUsagePage() {
    PadCollection c;
    c.role = Role::Other;
    c.usagePage = 0x0001;
    return c;
}

PadCollection PadCollection::noFeatureReport() {
    PadCollection c;
    c.role = Role::Other;
    // An explicit 0, because the default of -1 would fall back to the pad's own feature report
    // length.
    c.featureReportLength = 0;
    return c;
}

// A row outside the table is neither legacy nor encrypting, so it becomes a Plain10 pad with both
// IDs 0.
PadConfig PadConfig::forRow(int row) {
    PadKind kind = padrow::legacy(row)                ? PadKind::Legacy
                   : padrow::encryptingByDefault(row) ? PadKind::Encrypting
                                                      : PadKind::Plain10;
    return forRow(row, kind);
}

// The row supplies the identifiers alone, so a test can pair any row with any kind; everything
// else keeps its PadConfig default.
PadConfig PadConfig::forRow(int row, PadKind kind) {
    PadConfig config;
    config.vendorId = padrow::vendorId(row);
    config.productId = padrow::productId(row);
    config.kind = kind;
    return config;
}

// ---------------------------------------------------------------------------------------------
// Pen reports.

std::vector<uint8_t> encodePenReport(PadKind kind, uint8_t reportId, const PenSample& s) {
    std::vector<uint8_t> r(layoutLength(kind), 0);
    r[0] = reportId;
    const uint32_t x = static_cast<uint32_t>(s.x);
    const uint32_t y = static_cast<uint32_t>(s.y);
    const uint32_t p = static_cast<uint32_t>(s.pressure);
    // All three low status bits must be set. Only the Legacy layout uses this result; the others
    // send the status byte and the pressure as they are and leave the judgement to the host.
    const bool valid = (s.status & 7) == 7;
    switch (kind) {
        case PadKind::Legacy: {
            // No status byte: the word 0x0020 says "no pressure".
            // Eleven bits of pressure: anything higher is sent as full pressure.
            const uint32_t p11 = std::min<uint32_t>(p, 0x7FF);
            // Pressure 300 becomes 300 << 5 = 0x2580, sent as bytes 25 80. Pressure 5000 is capped
            // at 0x7FF and sent as 0xFFE0.
            uint16_t word = valid && p > 0 ? static_cast<uint16_t>(p11 << 5) : 0x0020;
            if (valid && p == 1) word = 0x0021;  // 1 << 5 would read as "no pressure"
            // High byte first, unlike the other layouts. Byte 1 is unused here and stays zero.
            r[2] = static_cast<uint8_t>(x >> 8);
            r[3] = static_cast<uint8_t>(x);
            r[4] = static_cast<uint8_t>(y >> 8);
            r[5] = static_cast<uint8_t>(y);
            r[6] = static_cast<uint8_t>(word >> 8);
            r[7] = static_cast<uint8_t>(word);
            break;
        }
        case PadKind::Plain10:
            // Low byte first, with room for 16 bits: x = 70000 goes out as 0x1170, which reads
            // back as 4464. Bytes 8 and 9 stay zero.
            r[1] = static_cast<uint8_t>(x);
            r[2] = static_cast<uint8_t>(x >> 8);
            r[3] = static_cast<uint8_t>(y);
            r[4] = static_cast<uint8_t>(y >> 8);
            r[5] = s.status;
            r[6] = static_cast<uint8_t>(p);
            r[7] = static_cast<uint8_t>(p >> 8);
            break;
        case PadKind::Plain14:
            // Bits 16 and up as a low nibble plus sixteen times a second byte.
            r[1] = static_cast<uint8_t>(x);
            // For x = 0x1234567, bytes 1 to 4 are 67 45 03 12; the host gets the upper part back
            // as 3 + 16 * 0x12 = 0x123.
            r[2] = static_cast<uint8_t>(x >> 8);
            r[3] = static_cast<uint8_t>((x >> 16) & 0x0F);
            r[4] = static_cast<uint8_t>(x >> 20);
            r[5] = static_cast<uint8_t>(y);
            r[6] = static_cast<uint8_t>(y >> 8);
            r[7] = static_cast<uint8_t>((y >> 16) & 0x0F);
            r[8] = static_cast<uint8_t>(y >> 20);
            r[9] = s.status;
            r[10] = static_cast<uint8_t>(p);
            r[11] = static_cast<uint8_t>(p >> 8);
            break;
        case PadKind::Plain34:
        case PadKind::Encrypting:
            // This pad holds no data keys, so its points travel in the clear.
            r[1] = static_cast<uint8_t>(x);
            r[2] = static_cast<uint8_t>(x >> 8);
            r[3] = static_cast<uint8_t>(y);
            r[4] = static_cast<uint8_t>(y >> 8);
            r[5] = s.status;
            r[6] = static_cast<uint8_t>(p);
            r[7] = static_cast<uint8_t>(p >> 8);
            // Bits 16 to 19 of both coordinates share one byte, x in the high nibble: x = 0x12345
            // and y = 0x2ABCD give 0x12. Higher bits are dropped, and bytes 9 to 33 stay zero.
            r[8] = static_cast<uint8_t>(((x >> 16) & 0x0F) << 4 | ((y >> 16) & 0x0F));
            break;
    }
    return r;
}

// x runs from 10% to 90% of its range while y swings between 20% and 80% along one sine period. A
// count of zero or less gives an empty stroke, and a negative maximum is treated as 0.
std::vector<PenSample> syntheticStroke(int count, int maxX, int maxY, int maxPressure) {
    const double pi = 3.14159265358979323846;
    std::vector<PenSample> stroke;
    for (int i = 0; i < count; ++i) {
        // With a single sample there is no interval to divide by, so it sits at the start of the
        // curve.
        const double t = count > 1 ? static_cast<double>(i) / (count - 1) : 0.0;
        PenSample s;
        s.x = static_cast<int>(std::lround(std::max(maxX, 0) * (0.1 + 0.8 * t)));
        s.y = static_cast<int>(std::lround(std::max(maxY, 0) * (0.5 + 0.3 * std::sin(2 * pi * t))));
        // The +1 offsets keep the sine away from its zeros, so the pen touches down with pressure.
        // Five samples with a maximum of 1000 give 500, 866, 1000, 866 and then 0 from the lift
        // below.
        s.pressure = static_cast<int>(
            std::lround(std::max(maxPressure, 0) * std::sin(pi * (i + 1) / (count + 1))));
        // A single-sample stroke skips the lift, otherwise it would carry no pressure at all.
        if (count > 1 && i == count - 1) {
            s.pressure = 0;  // the pen lifts
            s.status = 0x00;
        }
        stroke.push_back(s);
    }
    return stroke;
}

// ---------------------------------------------------------------------------------------------
// The firmware behind all collections.

namespace {

std::array<uint8_t, 2> markerBytes(Marker marker, PadKind kind) {
    // Auto has to be resolved before the switch, which has no case of its own for it.
    if (marker == Marker::Auto) marker = kind == PadKind::Encrypting ? Marker::Right : Marker::Zero;
    std::array<uint8_t, 2> m = padrow::ReplyMarker;
    switch (marker) {
        // Flipping every bit guarantees a mismatch: 5A A5 becomes A5 A5 here and 5A 5A in the next
        // case.
        case Marker::WrongFirstByte: m[0] ^= 0xFF; break;
        case Marker::WrongSecondByte: m[1] ^= 0xFF; break;
        case Marker::Zero: m = {0, 0}; break;
        default: break;
    }
    return m;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    // Exactly fits a space, two hex digits and the terminating null.
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        text += b;
    }
    return text;
}

// Lengths are configured as int but declared in 16 bits; clamping turns 70000 into 65535 where a
// plain cast would wrap it to 4464.
uint16_t clampLength(int length) { return static_cast<uint16_t>(std::clamp(length, 0, 0xFFFF)); }

}  // namespace

// The state shared by all collections of a pad. onSet() and onGet() take the mutex themselves;
// describe(), answer(), failsNow() and resetCounters() do not, and run with the caller already
// holding it. The mutex is not recursive, so locking inside one of those helpers would deadlock.
class Pad::Firmware {
public:
    // Fills in the default collections, so the list is not empty afterwards. The encryption type
    // is copied out because the host can change it, while the configured value stays as it was.
    explicit Firmware(PadConfig c) : config(std::move(c)) {
        if (config.collections.empty()) {
            config.collections.push_back(PadCollection::pen());
            if (config.kind != PadKind::Legacy) config.collections.push_back(PadCollection::control());
        }
        encryptionType = config.encryptionType;
    }

    uint16_t penInputLength() const {
        return config.inputReportLength > 0 ? clampLength(config.inputReportLength)
                                            : layoutLength(config.kind);
    }

    // Negative lengths mean "not set", so an explicit 0 is kept and declared as 0. Without an
    // override, only a pen collection declares an input report.
    machine::HidCollection describe(const PadCollection& c) const {
        machine::HidCollection h;
        h.vendorId = config.vendorId;
        h.productId = config.productId;
        h.usagePage = c.usagePage;
        h.usage = c.usage;
        h.featureReportLength =
            clampLength(c.featureReportLength >= 0 ? c.featureReportLength : config.featureReportLength);
        if (c.inputReportLength >= 0)
            h.inputReportLength = clampLength(c.inputReportLength);
        else
            h.inputReportLength = c.role == Role::Pen ? penInputLength() : 0;
        return h;
    }

    bool onSet(int collection, const uint8_t* report, size_t length) {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<uint8_t> bytes(report, report + length);
        // Byte 0 is the report ID and byte 1 the command. A report too short to hold a command
        // gives -1, which is counted in the total but under no command.
        const int command = length > 1 ? report[1] : -1;
        // Counting comes before the failure check, so the current call is included and nth = 1
        // hits the first call. Failed calls count as well.
        ++setCalls;
        if (command >= 0) ++setCallsOf[command];
        const bool failed = !config.collections[collection].answersControl ||
                            failsNow(FeatureCall::Set, command, setCalls,
                                     command >= 0 ? setCallsOf[command] : 0);
        record.push_back({FeatureCall::Set, collection, bytes, failed});
        // A failed Set is recorded but changes nothing else: a following Get still answers the
        // last command that succeeded.
        if (failed) return false;
        lastCommand = command;
        lastParameter = length > 2 ? report[2] : 0;
        if (command == padcmd::SetReportMode) reportMode = lastParameter;
        if (command == padcmd::SetEncryptionType) encryptionType = static_cast<uint8_t>(lastParameter);
        return true;
    }

    // The answer to the command set last; on real hardware GetFeature follows SetFeature.
    bool onGet(int collection, uint8_t* report, size_t length) {
        std::lock_guard<std::mutex> guard(mutex);
        ++getCalls;
        // Before the first successful Set there is no command, so only the overall count rises.
        if (lastCommand >= 0) ++getCallsOf[lastCommand];
        const bool failed = !config.collections[collection].answersControl ||
                            failsNow(FeatureCall::Get, lastCommand, getCalls,
                                     lastCommand >= 0 ? getCallsOf[lastCommand] : 0);
        // The caller's buffer is left untouched on failure.
        if (failed) {
            record.push_back({FeatureCall::Get, collection, {}, true});
            return false;
        }
        // The reply has exactly the requested length, so the copy fills the buffer without
        // overrunning it.
        std::vector<uint8_t> reply = answer(length);
        std::copy(reply.begin(), reply.end(), report);
        record.push_back({FeatureCall::Get, collection, reply, false});
        return true;
    }

    // Builds a reply from the last command and parameter, zero-filled wherever nothing is written.
    // Writes go through put(), which drops bytes beyond the length, so short reports get a
    // truncated answer.
    std::vector<uint8_t> answer(size_t length) const {
        std::vector<uint8_t> reply(length, 0);
        auto put = [&](size_t i, uint8_t v) {
            if (i < reply.size()) reply[i] = v;
        };
        put(0, padcmd::ReportId);
        // Canned replies take precedence over the built-in answers, and the first match in
        // insertion order wins. One added later therefore cannot override an earlier one that
        // already matches.
        for (const CannedReply& canned : config.cannedReplies) {
            if (canned.command != lastCommand) continue;
            if (canned.parameter >= 0 && canned.parameter != lastParameter) continue;
            for (size_t i = 0; i < canned.bytes.size(); ++i) put(i + 1, canned.bytes[i]);
            return reply;
        }
        switch (lastCommand) {
            case padcmd::GetMaxXY: {
                // Parameter 0 asks for x and 1 for y; others get 0. With the default 43400
                // (0xA988), a five-byte reply for x is 02 88 A9 00 00.
                const uint32_t v = lastParameter == 0 ? config.maxX : lastParameter == 1 ? config.maxY : 0;
                // A five-byte report carries the full 32 bits, a longer one the low 16.
                const int bytes = length == 5 ? 4 : 2;
                for (int i = 0; i < bytes; ++i) put(1 + i, static_cast<uint8_t>(v >> (8 * i)));
                break;
            }
            case padcmd::GetMaxPressure:
                put(1, static_cast<uint8_t>(config.maxPressure));
                put(2, static_cast<uint8_t>(config.maxPressure >> 8));
                break;
            case padcmd::SetEncryptionType: {
                // The reply carries only the marker; the type just set is read back with
                // GetEncryptionType.
                const auto m = markerBytes(config.setTypeMarker, config.kind);
                put(1, m[0]);
                put(2, m[1]);
                break;
            }
            case padcmd::GetEncryptionType: {
                // Byte 1 is taken by the current type, so only the second marker byte is sent.
                // WrongFirstByte therefore has no visible effect on this answer.
                const auto m = markerBytes(config.getTypeMarker, config.kind);
                put(1, encryptionType);
                put(2, m[1]);
                break;
            }
            default:
                break;  // the report mode and anything unknown: nothing to say
        }
        return reply;
    }

    // A rule for a command counts that command's calls, a rule for any command counts them all.
    // With command 0x83 and nth 2, the second 0x83 fails however many other calls lie between. A
    // Get before any successful Set has command -1 and can match only rules for any command.
    bool failsNow(FeatureCall call, int command, int callsAll, int callsOfCommand) const {
        for (const FeatureFailure& f : config.failures) {
            if (f.call != call) continue;
            if (f.command >= 0 && f.command != command) continue;
            const int count = f.command >= 0 ? callsOfCommand : callsAll;
            if (f.nth == 0 || f.nth == count) return true;
        }
        return false;
    }

    // Clears only the counts. The last command, report mode, encryption type and record survive,
    // so they carry over when the pad is unplugged and attached again.
    void resetCounters() {
        setCalls = getCalls = 0;
        std::fill(std::begin(setCallsOf), std::end(setCallsOf), 0);
        std::fill(std::begin(getCallsOf), std::end(getCallsOf), 0);
    }

    mutable std::mutex mutex;
    PadConfig config;
    // Parallel to config.collections: entry i belongs to collection i. Empty means the pad is not
    // attached.
    std::vector<machine::DeviceId> devices;
    std::vector<FeatureRecord> record;
    // Shared by all collections, so a Set on one can be answered by a Get on another.
    int lastCommand = -1;
    int lastParameter = 0;
    int reportMode = -1;
    uint8_t encryptionType = 1;
    int setCalls = 0;
    int getCalls = 0;
    // Indexed by the command byte, whose whole range of 0 to 255 fits.
    int setCallsOf[256] = {};
    int getCallsOf[256] = {};
};

// One collection as the machine sees it. It keeps the firmware alive for as long as the
// machine holds the handler, so a call racing an unplug never reaches a pad that has gone.
class Pad::Collection : public machine::HidHandler {
public:
    Collection(std::shared_ptr<Firmware> firmware, int index)
        : firmware_(std::move(firmware)), index_(index) {}
    bool setFeature(const uint8_t* report, size_t length) override {
        return firmware_->onSet(index_, report, length);
    }
    bool getFeature(uint8_t* report, size_t length) override {
        return firmware_->onGet(index_, report, length);
    }

private:
    std::shared_ptr<Firmware> firmware_;
    // Position in config.collections, used for the answersControl lookup and written into each
    // record.
    int index_;
};

// ---------------------------------------------------------------------------------------------
// Pad.

Pad::Pad(PadConfig config) : firmware_(std::make_shared<Firmware>(std::move(config))) {}

Pad::~Pad() { unplug(); }

// Does nothing when already attached. Descriptions are built under the lock, but attachHid() is
// called without it, because a feature call arriving at a new handler needs the same mutex.
void Pad::attach() {
    std::vector<machine::HidCollection> described;
    {
        std::lock_guard<std::mutex> guard(firmware_->mutex);
        if (!firmware_->devices.empty()) return;
        for (const PadCollection& c : firmware_->config.collections)
            described.push_back(firmware_->describe(c));
        // Reset before any handler exists, so nth counts from the host's first call on this
        // attachment.
        firmware_->resetCounters();
    }
    std::vector<machine::DeviceId> ids;
    for (size_t i = 0; i < described.size(); ++i)
        ids.push_back(machine::attachHid(
            described[i], std::make_shared<Collection>(firmware_, static_cast<int>(i))));
    // Until the IDs are stored here, attached() is false and penDevice() returns -1.
    std::lock_guard<std::mutex> guard(firmware_->mutex);
    firmware_->devices = std::move(ids);
}

// Takes the IDs out under the lock and unplugs them after releasing it. A second call finds an
// empty list, so the destructor can follow an explicit unplug().
void Pad::unplug() {
    std::vector<machine::DeviceId> ids;
    {
        std::lock_guard<std::mutex> guard(firmware_->mutex);
        ids.swap(firmware_->devices);
    }
    for (machine::DeviceId id : ids) machine::unplug(id);
}

bool Pad::attached() const {
    std::lock_guard<std::mutex> guard(firmware_->mutex);
    return !firmware_->devices.empty();
}

std::vector<machine::DeviceId> Pad::deviceIds() const {
    std::lock_guard<std::mutex> guard(firmware_->mutex);
    return firmware_->devices;
}

// Returns -1 for an index out of range, which while detached is every index.
machine::DeviceId Pad::deviceOf(int collection) const {
    std::lock_guard<std::mutex> guard(firmware_->mutex);
    if (collection < 0 || collection >= static_cast<int>(firmware_->devices.size())) return -1;
    return firmware_->devices[collection];
}

namespace {
// Relies on both lists having the same order. The bound on devices makes the result -1 while the
// pad is detached. The caller holds the mutex.
machine::DeviceId firstOfRole(const std::vector<PadCollection>& collections,
                              const std::vector<machine::DeviceId>& devices, Role role) {
    for (size_t i = 0; i < collections.size() && i < devices.size(); ++i)
        if (collections[i].role == role) return devices[i];
    return -1;
}
}  // namespace

machine::DeviceId Pad::penDevice() const {
    std::lock_guard<std::mutex> guard(firmware_->mutex);
    return firstOfRole(firmware_->config.collections, firmware_->devices, Role::Pen);
}

machine::DeviceId Pad::controlDevice() const {
    std::lock_guard<std::mutex> guard(firmware_->mutex);
    return firstOfRole(firmware_->config.collections, firmware_->devices, Role::Control);
}

// Refers to the live settings, so later setter calls show through it. Its encryptionType stays at
// the configured value; encryptionType() gives the one the host last set.
const PadConfig& Pad::config() const { return firmware_->config; }

uint16_t Pad::inputReportLength() const { return firmware_->penInputLength(); }

// Replies are built at Get time, so a change made between the host's Set and its Get already shows
// in that answer.
void Pad::setMaxima(uint32_t maxX, uint32_t maxY, uint32_t maxPressure) {
    std::lock_guard<std::mutex> guard(firmware_->mutex);
    firmware_->config.maxX = maxX;
    firmware_->config.maxY = maxY;
    firmware_->config.maxPressure = maxPressure;
}

void Pad::setMarkers(Marker setType, Marker getType) {
    std::lock_guard<std::mutex> guard(firmware_->mutex);
    firmware_->config.setTypeMarker = setType;
    firmware_->config.getTypeMarker = getType;
}

void Pad::addCannedReply(CannedReply reply) {
    std::lock_guard<std::mutex> guard(firmware_->mutex);
    firmware_->config.cannedReplies.push_back(std::move(reply));
}

// Existing counts are kept: after two Sets since attaching, a rule for any Set with nth 1 no
// longer matches, and nth 3 hits the next one. clearFailures() restarts the counting.
void Pad::fail(FeatureFailure failure) {
    std::lock_guard<std::mutex> guard(firmware_->mutex);
    firmware_->config.failures.push_back(failure);
}

void Pad::clearFailures() {
    std::lock_guard<std::mutex> guard(firmware_->mutex);
    firmware_->config.failures.clear();
    firmware_->resetCounters();
}

int Pad::reportMode() const {
    std::lock_guard<std::mutex> guard(firmware_->mutex);
    return firmware_->reportMode;
}

uint8_t Pad::encryptionType() const {
    std::lock_guard<std::mutex> guard(firmware_->mutex);
    return firmware_->encryptionType;
}

std::vector<FeatureRecord> Pad::record() const {
    std::lock_guard<std::mutex> guard(firmware_->mutex);
    return firmware_->record;
}

// Swapping under one lock means no call is lost, as could happen between a separate record() and
// clearRecord().
std::vector<FeatureRecord> Pad::takeRecord() {
    std::lock_guard<std::mutex> guard(firmware_->mutex);
    std::vector<FeatureRecord> taken;
    taken.swap(firmware_->record);
    return taken;
}

// Get entries are discarded along with the rest of the record. Failed Sets are included, since
// their bytes did arrive.
std::vector<std::vector<uint8_t>> Pad::takeHostReports() {
    std::vector<std::vector<uint8_t>> reports;
    for (FeatureRecord& r : takeRecord())
        if (r.call == FeatureCall::Set) reports.push_back(std::move(r.bytes));
    return reports;
}

bool Pad::recordEmpty() const {
    std::lock_guard<std::mutex> guard(firmware_->mutex);
    return firmware_->record.empty();
}

void Pad::clearRecord() {
    std::lock_guard<std::mutex> guard(firmware_->mutex);
    firmware_->record.clear();
}

// Works on a copy, so the firmware is not locked while formatting. A line reads like "set [1] 02
// 83 01 00 00"; a failed Get has no bytes after its mark.
std::string Pad::describeRecord() const {
    std::string text;
    for (const FeatureRecord& r : record()) {
        text += r.call == FeatureCall::Set ? "set" : "get";
        text += " [" + std::to_string(r.collection) + "] ";
        text += r.failed ? "(failed) " : "";
        text += hex(r.bytes) + "\n";
    }
    return text.empty() ? "(nothing)\n" : text;
}

std::vector<uint8_t> Pad::hostReport(uint8_t command, uint8_t parameter, size_t length) {
    // At least three bytes are allocated so the header writes stay in bounds; the resize below
    // then cuts a shorter request, so a length of 2 keeps only the report ID and the command.
    std::vector<uint8_t> report(std::max<size_t>(length, 3), 0);
    report[0] = padcmd::ReportId;
    report[1] = command;
    report[2] = parameter;
    report.resize(length);
    return report;
}

std::vector<uint8_t> Pad::penReport(const PenSample& sample) const {
    std::vector<uint8_t> report =
        encodePenReport(firmware_->config.kind, firmware_->config.penReportId, sample);
    // The layout is encoded at its own size first, then fitted: a Plain10 pad declaring 16 bytes
    // sends its 10 followed by six zeros.
    report.resize(inputReportLength(), 0);
    return report;
}

// An invalid point keeps its pressure in the layouts with a status byte and only clears the
// status; the Legacy layout sends 0x0020 instead.
std::vector<uint8_t> Pad::sendPoint(int x, int y, int pressure, bool valid) {
    PenSample s;
    s.x = x;
    s.y = y;
    s.pressure = pressure;
    s.status = valid ? 0x07 : 0x00;
    return sendSample(s);
}

// Returns the report even when there is no pen device to send it to, so a test can compare it with
// what the host read.
std::vector<uint8_t> Pad::sendSample(const PenSample& sample) {
    std::vector<uint8_t> report = penReport(sample);
    sendReport(report);
    return report;
}

// Sends the samples back to back without waiting for reads; PenStreamer is the paced alternative.
void Pad::sendStroke(const std::vector<PenSample>& stroke) {
    for (const PenSample& s : stroke) sendSample(s);
}

// Sends the bytes unchanged, so a test can deliver a report of any length or content. Without an
// attached pen collection the report is dropped.
void Pad::sendReport(const std::vector<uint8_t>& report) {
    const machine::DeviceId device = penDevice();
    if (device >= 0) machine::deliverInput(device, report);
}

// ---------------------------------------------------------------------------------------------
// Streamer.

PenStreamer::PenStreamer(Pad& pad, std::vector<PenSample> stroke, bool repeat)
    : pad_(pad), stroke_(std::move(stroke)), repeat_(repeat), thread_([this] { run(); }) {}

// The pad is held by reference and used by the thread until this join, so it must outlive the
// streamer.
PenStreamer::~PenStreamer() { stop(); }

void PenStreamer::stop() {
    stop_ = true;
    // The joinable() check lets stop() be called repeatedly, including by the destructor after an
    // explicit stop. It must not run on the streaming thread, which cannot join itself.
    if (thread_.joinable()) thread_.join();
}

void PenStreamer::run() {
    size_t next = 0;
    while (!stop_ && next < stroke_.size()) {
        const machine::DeviceId device = pad_.penDevice();
        // A short wait keeps the thread responsive to stop().
        if (device < 0 || !machine::waitForPendingRead(device, 20)) {
            if (device < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // Counted first: the read that this sample completes may be checked against the count
        // at once.
        ++delivered_;
        pad_.sendSample(stroke_[next]);
        if (++next == stroke_.size() && repeat_) next = 0;
    }
}

}  // namespace emu
