// The pad relay: runs the emulated pad of emulator/ (Pad, DataChannel, the encrypting
// firmware) on Linux and serves it to the HID minidriver inside Wine (hid_minidriver.c) over
// TCP on 127.0.0.1, so that Wine's own HID stack (hidclass, hidparse, hid.dll, SetupAPI) and
// the programs above it meet the same pad as the simulated machine does.
//
//   dov_pad_relay [--per-collection] [--port-file FILE]
//
// Prints "relay port N" once it listens. Without --per-collection the driver's device
// ROOT\DOVPAD&COL00 gets one report descriptor with every collection of the pad; with it,
// device ROOT\DOVPAD&COLnn gets the pad's collection nn alone (one device per collection).
//
// Control connections (a test program's) speak one text line each way:
//   pad plain10|plain14|plain34|legacy|encrypting (also sm4, aes) -> ok collections=N
//   send X Y PRESSURE VALID                          -> ok <report in hex>   (plain pads)
//   sendenc COUNT CIPHER X Y P [X Y P ...]          -> ok <report in hex>   (CIPHER 0: the host's type)
//   state                                            -> ok mode=M type=T certified=C keys=K
//   hostreports                                      -> ok <feature reports the host set, hex, comma-separated>
//   unplug                                           -> ok
// Anything else, or a command that does not fit the pad, answers "error <why>".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "encrypting_pad.h"
#include "pad.h"
#include "relay_machine.h"
#include "relay_protocol.h"

namespace {

// ---- frames

bool sendAll(int fd, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool recvAll(int fd, void* data, size_t length) {
    char* p = static_cast<char*>(data);
    while (length > 0) {
        const ssize_t n = recv(fd, p, length, 0);
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool sendFrame(int fd, char type, const std::vector<uint8_t>& payload) {
    const uint32_t total = static_cast<uint32_t>(payload.size() + 1);
    uint8_t head[5] = {static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8),
                       static_cast<uint8_t>(total >> 16), static_cast<uint8_t>(total >> 24),
                       static_cast<uint8_t>(type)};
    return sendAll(fd, head, sizeof head) && (payload.empty() || sendAll(fd, payload.data(), payload.size()));
}

bool recvFrame(int fd, char* type, std::vector<uint8_t>* payload) {
    uint8_t head[5];
    if (!recvAll(fd, head, sizeof head)) return false;
    const uint32_t total = head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
    if (total < 1 || total > DOV_RELAY_MAX_FRAME) return false;
    *type = static_cast<char>(head[4]);
    payload->resize(total - 1);
    return payload->empty() || recvAll(fd, payload->data(), payload->size());
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char b[3];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof b, "%02X", v);
        text += b;
    }
    return text;
}

// ---- the report descriptor of a set of collections

// Each collection numbers its reports with one id: the data channel's collections by their
// report kinds (acknowledgements 0x92, the id the host's closing acknowledgement carries;
// commands 0x84; data 0x99; the spare 0x93), every other collection 0x02, the control
// channel's id, which the pad's pen reports carry too.
uint8_t reportIdOf(const machine::HidCollection& c) {
    static const uint8_t dataIds[4] = {0x92, 0x84, 0x99, 0x93};
    if (c.usagePage == 0 && c.usage < 4) return dataIds[c.usage];
    return 0x02;
}

void item(std::vector<uint8_t>& d, uint8_t prefix, uint32_t value) {
    if (value <= 0xFF) {
        d.push_back(static_cast<uint8_t>(prefix | 1));
        d.push_back(static_cast<uint8_t>(value));
    } else {
        d.push_back(static_cast<uint8_t>(prefix | 2));
        d.push_back(static_cast<uint8_t>(value));
        d.push_back(static_cast<uint8_t>(value >> 8));
    }
}

// A main item of count bytes (the report's length without its id), on the vendor page.
void byteField(std::vector<uint8_t>& d, uint16_t length, uint8_t usage, uint8_t mainItem) {
    if (length <= 1) return;
    item(d, 0x04, 0xFF00);  // Usage Page (vendor)
    item(d, 0x08, usage);   // Usage
    item(d, 0x14, 0);       // Logical Minimum
    d.insert(d.end(), {0x26, 0xFF, 0x00});  // Logical Maximum 255
    item(d, 0x74, 8);       // Report Size
    item(d, 0x94, static_cast<uint32_t>(length - 1));  // Report Count
    d.insert(d.end(), {mainItem, 0x02});  // Data, Variable, Absolute
}

std::vector<uint8_t> reportDescriptor(const std::vector<relay::AttachedCollection>& collections) {
    std::vector<uint8_t> d;
    for (const relay::AttachedCollection& a : collections) {
        const machine::HidCollection& c = a.caps;
        d.push_back(c.usagePage <= 0xFF ? 0x05 : 0x06);
        d.push_back(static_cast<uint8_t>(c.usagePage));
        if (c.usagePage > 0xFF) d.push_back(static_cast<uint8_t>(c.usagePage >> 8));
        item(d, 0x08, c.usage);
        d.insert(d.end(), {0xA1, 0x01});  // Collection (Application)
        item(d, 0x84, reportIdOf(c));     // Report ID
        byteField(d, c.inputReportLength, 0x01, 0x81);
        byteField(d, c.outputReportLength, 0x02, 0x91);
        byteField(d, c.featureReportLength, 0x03, 0xB1);
        d.push_back(0xC0);  // End Collection
    }
    return d;
}

// ---- the relay's state

class Relay {
public:
    explicit Relay(bool perCollection) : perCollection_(perCollection) {
        relay::setInputSink([this](machine::DeviceId id, const std::vector<uint8_t>& report) {
            deliver(id, report);
        });
    }

    void serve(int fd) {
        char type = 0;
        std::vector<uint8_t> payload;
        if (!recvFrame(fd, &type, &payload)) return;
        const std::string hardwareId(payload.begin(), payload.end());
        if (type == DOV_RELAY_REQUESTS) serveRequests(fd, hardwareId);
        else if (type == DOV_RELAY_INPUT) serveInput(fd, hardwareId);
        else if (type == DOV_RELAY_CONTROL) serveControl(fd);
    }

private:
    // The device index in a hardware id ROOT\DOVPAD&COLnn.
    static int deviceIndex(const std::string& hardwareId) {
        const size_t at = hardwareId.rfind("&COL");
        return at == std::string::npos ? 0 : atoi(hardwareId.c_str() + at + 4);
    }

    std::vector<relay::AttachedCollection> servedBy(int device) const {
        std::vector<relay::AttachedCollection> all = relay::attachedCollections();
        if (!perCollection_) return device == 0 ? all : std::vector<relay::AttachedCollection>{};
        if (device < 0 || device >= static_cast<int>(all.size())) return {};
        return {all[static_cast<size_t>(device)]};
    }

    int deviceServing(machine::DeviceId id) const {
        if (!perCollection_) return 0;
        std::vector<relay::AttachedCollection> all = relay::attachedCollections();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].id == id) return static_cast<int>(i);
        return -1;
    }

    // Input reports go out on the device's input connection, or wait for it.
    void deliver(machine::DeviceId id, const std::vector<uint8_t>& report) {
        const int device = deviceServing(id);
        if (device < 0) return;
        std::lock_guard<std::mutex> lock(ioMutex_);
        Link& link = links_[device];
        if (link.inputFd < 0 || !sendFrame(link.inputFd, DOV_RELAY_REPORT, report)) link.waiting.push_back(report);
    }

    void serveInput(int fd, const std::string& hardwareId) {
        const int device = deviceIndex(hardwareId);
        {
            std::lock_guard<std::mutex> lock(ioMutex_);
            Link& link = links_[device];
            for (const auto& report : link.waiting) sendFrame(fd, DOV_RELAY_REPORT, report);
            link.waiting.clear();
            link.inputFd = fd;
        }
        // The connection only carries reports out; it ends when the driver closes it.
        char c;
        while (recv(fd, &c, 1, 0) > 0) {
        }
        std::lock_guard<std::mutex> lock(ioMutex_);
        if (links_[device].inputFd == fd) links_[device].inputFd = -1;
    }

    static std::vector<uint8_t> answer(bool done, const std::vector<uint8_t>& bytes = {}) {
        std::vector<uint8_t> a{static_cast<uint8_t>(done ? 1 : 0)};
        a.insert(a.end(), bytes.begin(), bytes.end());
        return a;
    }

    static std::vector<uint8_t> utf16(const std::string& text) {
        std::vector<uint8_t> out;
        for (char ch : text) {
            out.push_back(static_cast<uint8_t>(ch));
            out.push_back(0);
        }
        return out;
    }

    static const relay::AttachedCollection* byReportId(const std::vector<relay::AttachedCollection>& served, uint8_t id) {
        for (const auto& c : served)
            if (reportIdOf(c.caps) == id) return &c;
        return nullptr;
    }

    // The data channel answers when the host reads; under Wine the class driver has a read
    // pending all the time, so whatever the channel has to say after a write goes out at once.
    void drainDataChannel(const std::vector<relay::AttachedCollection>& all) {
        for (const auto& c : all) {
            if (c.caps.usagePage != 0 || (c.caps.usage != 0 && c.caps.usage != 2)) continue;
            for (;;) {
                std::vector<uint8_t> report(c.caps.inputReportLength, 0);
                size_t got = 0;
                if (report.empty() || !c.handler->readReport(report.data(), report.size(), &got)) break;
                report.resize(got);
                if (report.empty() || report[0] != reportIdOf(c.caps))
                    fprintf(stderr, "relay: the pad's report %s does not carry the collection's id\n", hex(report).c_str());
                deliver(c.id, report);
            }
        }
    }

    std::vector<uint8_t> request(char type, const std::vector<uint8_t>& payload, int device) {
        std::lock_guard<std::mutex> lock(padMutex_);
        const std::vector<relay::AttachedCollection> served = servedBy(device);
        if (served.empty()) return answer(false);
        switch (type) {
            case DOV_RELAY_DESCRIBE: {
                const machine::HidCollection& first = served.front().caps;
                std::vector<uint8_t> d = {static_cast<uint8_t>(first.vendorId), static_cast<uint8_t>(first.vendorId >> 8),
                                          static_cast<uint8_t>(first.productId), static_cast<uint8_t>(first.productId >> 8),
                                          static_cast<uint8_t>(first.versionNumber),
                                          static_cast<uint8_t>(first.versionNumber >> 8)};
                const std::vector<uint8_t> descriptor = reportDescriptor(served);
                d.insert(d.end(), descriptor.begin(), descriptor.end());
                {
                    std::lock_guard<std::mutex> io(ioMutex_);
                    links_[device].waiting.clear();  // a new device instance: nothing old for it
                }
                return answer(true, d);
            }
            case DOV_RELAY_STRING: {
                const int id = payload.empty() ? 0 : payload[0];
                if (id == 14) return answer(true, utf16("Vorizudor"));
                if (id == 15) return answer(true, utf16(padName_));
                if (id == 16) return answer(true, utf16("DOV-EMU-0001"));
                return answer(false);
            }
            case DOV_RELAY_SET_FEATURE: {
                const auto* c = payload.empty() ? nullptr : byReportId(served, payload[0]);
                return answer(c && c->handler->setFeature(payload.data(), payload.size()));
            }
            case DOV_RELAY_GET_FEATURE: {
                if (payload.size() < 3) return answer(false);
                const auto* c = byReportId(served, payload[0]);
                std::vector<uint8_t> report(static_cast<size_t>(payload[1] | payload[2] << 8), 0);
                if (!c || report.empty()) return answer(false);
                report[0] = payload[0];
                const bool done = c->handler->getFeature(report.data(), report.size());
                return answer(done, done ? report : std::vector<uint8_t>{});
            }
            case DOV_RELAY_WRITE: {
                const auto* c = payload.empty() ? nullptr : byReportId(served, payload[0]);
                const bool done = c && c->handler->writeReport(payload.data(), payload.size());
                drainDataChannel(relay::attachedCollections());
                return answer(done);
            }
            default:
                return answer(false);
        }
    }

    void serveRequests(int fd, const std::string& hardwareId) {
        const int device = deviceIndex(hardwareId);
        char type = 0;
        std::vector<uint8_t> payload;
        while (recvFrame(fd, &type, &payload))
            if (!sendFrame(fd, DOV_RELAY_ANSWER, request(type, payload, device))) break;
    }

    // ---- control

    std::string command(const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        std::lock_guard<std::mutex> lock(padMutex_);
        if (verb == "pad") {
            std::string kind;
            in >> kind;
            return plug(kind);
        }
        if (verb == "unplug") {
            plain_.reset();
            encrypting_.reset();
            return "ok";
        }
        if (verb == "send") {
            int x = 0, y = 0, p = 0, valid = 1;
            in >> x >> y >> p >> valid;
            if (!plain_) return "error no plain pad";
            return "ok " + hex(plain_->sendPoint(x, y, p, valid != 0));
        }
        if (verb == "sendenc") {
            int count = 0, cipherCode = 0;
            in >> count >> cipherCode;
            std::vector<emu::PenSample> samples;
            emu::PenSample s;
            while (samples.size() < 4 && in >> s.x >> s.y >> s.pressure) samples.push_back(s);
            if (!encrypting_) return "error no encrypting pad";
            const uint8_t code = cipherCode == 0 ? emu::cipher::ByEncryptionType : static_cast<uint8_t>(cipherCode);
            return "ok " + hex(encrypting_->sendPoints(samples, count, code));
        }
        if (verb == "state") {
            emu::Pad* pad = plain_ ? plain_.get() : encrypting_ ? &encrypting_->pad() : nullptr;
            if (!pad) return "error no pad";
            std::ostringstream out;
            out << "ok mode=" << pad->reportMode() << " type=" << static_cast<int>(pad->encryptionType());
            if (encrypting_)
                out << " certified=" << encrypting_->firmware().certificatesAccepted()
                    << " keys=" << encrypting_->firmware().keyMessagesSent();
            return out.str();
        }
        if (verb == "hostreports") {
            emu::Pad* pad = plain_ ? plain_.get() : encrypting_ ? &encrypting_->pad() : nullptr;
            if (!pad) return "error no pad";
            std::string text = "ok ";
            const auto reports = pad->takeHostReports();
            for (size_t i = 0; i < reports.size(); ++i) text += (i ? "," : "") + hex(reports[i]);
            return text;
        }
        return "error unknown command";
    }

    // The pad of a kind, on a model row of that kind. In one report descriptor every
    // collection needs ids of its own, so the pen collection answers the control commands too.
    std::string plug(const std::string& kind) {
        plain_.reset();
        encrypting_.reset();
        const std::vector<emu::PadCollection> one = {emu::PadCollection::pen()};
        if (kind == "encrypting" || kind == "sm4" || kind == "aes") {
            emu::EncryptingPadConfig config;
            config.ackReportId = 0x92;
            if (!perCollection_) config.collections = one;
            encrypting_ = std::make_unique<emu::EncryptingPad>(config);
            encrypting_->attach();
            padName_ = emu::padrow::modelName(encrypting_->row());
        } else {
            emu::PadKind padKind;
            int row;
            if (kind == "plain10") padKind = emu::PadKind::Plain10, row = 7;
            else if (kind == "plain14") padKind = emu::PadKind::Plain14, row = 29;
            else if (kind == "plain34") padKind = emu::PadKind::Plain34, row = 13;
            else if (kind == "legacy") padKind = emu::PadKind::Legacy, row = 0;
            else return "error unknown pad kind";
            emu::PadConfig config = emu::PadConfig::forRow(row, padKind);
            if (!perCollection_ || padKind == emu::PadKind::Legacy) config.collections = one;
            plain_ = std::make_unique<emu::Pad>(config);
            plain_->attach();
            padName_ = emu::padrow::modelName(row);
        }
        return "ok collections=" + std::to_string(relay::attachedCollections().size());
    }

    void serveControl(int fd) {
        std::string line;
        char c;
        while (recv(fd, &c, 1, 0) == 1) {
            if (c == '\r') continue;
            if (c != '\n') {
                line += c;
                continue;
            }
            const std::string reply = command(line) + "\n";
            line.clear();
            if (!sendAll(fd, reply.data(), reply.size())) break;
        }
    }

    struct Link {
        int inputFd = -1;
        std::deque<std::vector<uint8_t>> waiting;
    };

    const bool perCollection_;
    std::mutex padMutex_;  // the pad and its collections: one request or command at a time
    std::mutex ioMutex_;   // the input connections
    std::map<int, Link> links_;
    std::unique_ptr<emu::Pad> plain_;
    std::unique_ptr<emu::EncryptingPad> encrypting_;
    std::string padName_;
};

}  // namespace

int main(int argc, char** argv) {
    bool perCollection = false;
    const char* portFile = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--per-collection") == 0) perCollection = true;
        else if (strcmp(argv[i], "--port-file") == 0 && i + 1 < argc) portFile = argv[++i];
        else {
            fprintf(stderr, "usage: dov_pad_relay [--per-collection] [--port-file FILE]\n");
            return 2;
        }
    }
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never beyond this machine
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        perror("relay: listen");
        return 1;
    }
    const int port = ntohs(address.sin_port);
    if (portFile) {
        std::ofstream out(portFile);
        out << port << "\n";
        if (!out) return 1;
    }
    printf("relay port %d\n", port);
    fflush(stdout);
    static Relay relayState(perCollection);
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread([fd] {
            relayState.serve(fd);
            close(fd);
        }).detach();
    }
}
