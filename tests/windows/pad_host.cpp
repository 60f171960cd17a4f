// A Windows host of DOV_URUZA.dll (loaded by name, its exports looked up by name, as a host
// application does) against the emulated pad under Wine's own HID stack: discovery through
// SetupAPI and hid.dll, the control channel, the data channel and the authentication of an
// encrypting pad, overlapped pen-report reads decoded exactly, their release by closeDevice
// from another thread, and the log.
//
//   pad_host <relay port> plain10|plain14|plain34|legacy|sm4|aes
//
// The relay runs the pad of that kind (sm4 and aes: the encrypting pad); one kind per run.
// Ends with "N passed, M failed".
#include "relay_control.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "edid_builder.h"
#include "host_checks.h"

namespace {

struct PenPacket {
    int buttons, x, y, pressure;
};

using NoArgs = int (*)();
using IntArg = int (*)(int);
using PacketArg = int (*)(PenPacket*);
using InfoArgs = int (*)(int, void*);

struct Dll {
    IntArg EnableLog;
    NoArgs openDevice, closeDevice;
    PacketArg getPackets;
    InfoArgs getDeviceInfo;
    IntArg setEncryptType;
};

const char kLogPath[] = "C:\\derodezazevu\\vorizudor.log";

// The Monitor device class.
const GUID kMonitorClass = {0x4d36e96e, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// The device key of the first monitor Wine lists (under a display it lists one); null when
// there is none.
HKEY FirstMonitorKey() {
    HDEVINFO set = SetupDiGetClassDevsA(&kMonitorClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return nullptr;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof device;
    HKEY key = nullptr;
    if (SetupDiEnumDeviceInfo(set, 0, &device)) {
        key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ | KEY_SET_VALUE);
        if (key == INVALID_HANDLE_VALUE) key = nullptr;
    }
    SetupDiDestroyDeviceInfoList(set);
    return key;
}

// getDeviceInfo(10): the serial of the monitor named as the pad's model in its EDID.
void CheckMonitorSerial(const Dll& dll) {
    char serial[64] = "unchanged";
    HKEY key = FirstMonitorKey();
    if (!key) {
        printf("observed: Wine lists no monitor\n");
        Check(dll.getDeviceInfo(10, serial) == 0 && serial[0] == 0, "getDeviceInfo(10) with no monitor: an empty serial");
        return;
    }
    const std::vector<uint8_t> edid = emu::EdidBuilder().name(3, "SQ0105").serial(1, "DOV-SN-77").bytes();
    Check(RegSetValueExA(key, "EDID", 0, REG_BINARY, edid.data(), static_cast<DWORD>(edid.size())) == ERROR_SUCCESS,
          "an EDID naming the pad's monitor is written to Wine's monitor");
    Check(dll.getDeviceInfo(10, serial) == 9 && strcmp(serial, "DOV-SN-77") == 0,
          std::string("getDeviceInfo(10): the monitor's serial (") + serial + ")");
    RegDeleteValueA(key, "EDID");
    RegCloseKey(key);
}

std::string Reply(const std::string& command) {
    char reply[2048];
    relay_command(command.c_str(), reply, sizeof reply);
    return reply;
}

// The log's messages: each line without its time stamp ("YYYY-MM-DD HH:MM:SS ") and line end.
std::vector<std::string> LogMessages() {
    std::vector<std::string> messages;
    FILE* f = fopen(kLogPath, "rb");
    if (!f) return messages;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        messages.push_back(line.size() > 20 ? line.substr(20) : line);
        start = end + 1;
    }
    return messages;
}

void CheckLog(const std::vector<std::string>& expected, const char* what) {
    const std::vector<std::string> got = LogMessages();
    Check(got == expected, what);
    if (got != expected)
        for (const std::string& line : got) printf("  log: [%s]\n", line.c_str());
}

struct Kind {
    const char* name;
    const char* relayPad;
    USHORT vendorId, productId;
    int interfaces;
    int reportLength;
};

const Kind kKinds[] = {
    {"plain10", "plain10", 0xD0A1, 0x0107, 2, 10}, {"plain14", "plain14", 0xD0A1, 0x011D, 2, 14},
    {"plain34", "plain34", 0xD0A1, 0x010D, 2, 34}, {"legacy", "legacy", 0xD0A0, 0x0100, 1, 8},
    {"sm4", "encrypting", 0xD0A1, 0x010B, 6, 34},   {"aes", "encrypting", 0xD0A1, 0x010B, 6, 34},
};

// A getPackets on a thread of its own, for the releases by closeDevice.
class Reader {
public:
    Reader(const Dll& dll, bool loop) : thread_([this, &dll, loop] {
        PenPacket packet{};
        do {
            result_ = dll.getPackets(&packet);
            if (result_ > 0) ++reads_;
        } while (loop && result_ > 0);
        done_ = true;
    }) {}
    ~Reader() { thread_.join(); }
    bool finishedWithin(int ms) {
        for (int i = 0; i < ms / 10 && !done_; ++i) Sleep(10);
        return done_;
    }
    int result() const { return result_; }
    int reads() const { return reads_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> result_{-99};
    std::atomic<int> reads_{0};
    std::thread thread_;
};

struct Sample {
    int x, y, pressure, valid, expectedPressure;
};

void ReadPlainSamples(const Dll& dll, const Kind& kind) {
    // Coordinates that use every bit the layout carries; an invalid sample reads pressure 0.
    std::vector<Sample> samples = {{1234, 2345, 345, 1, 345}, {4000, 3000, 700, 0, 0}};
    if (kind.reportLength == 14) samples.push_back({0x9ABCD, 0x6789A, 1023, 1, 1023});
    if (kind.reportLength == 34) samples.push_back({0xF1234, 0xA5678, 2047, 1, 2047});
    if (kind.reportLength == 8) samples = {{1000, 2000, 512, 1, 512}, {0x1234, 0x0FED, 0, 0, 0}, {5, 6, 1, 1, 1}};
    for (const Sample& s : samples) {
        char line[96];
        snprintf(line, sizeof line, "send %d %d %d %d", s.x, s.y, s.pressure, s.valid);
        Reply(line);
        PenPacket packet{77, -1, -1, -1};
        const int got = dll.getPackets(&packet);
        char what[160];
        snprintf(what, sizeof what, "%s: sample (%d, %d, %d) read as %d bytes (%d, %d, %d)", kind.name, s.x, s.y,
                 s.pressure, got, packet.x, packet.y, packet.pressure);
        Check(got == kind.reportLength && packet.buttons == 77 && packet.x == s.x && packet.y == s.y &&
                  packet.pressure == s.expectedPressure,
              what);
    }
}

void ReadEncryptedPoints(const Dll& dll, const Kind& kind) {
    // Four points in one report, then a report whose count says one.
    const int points[5][3] = {{100, 200, 300}, {0x54321, 0x12345, 1500}, {7, 8, 9}, {40000, 30000, 2047}, {11, 12, 13}};
    Reply("sendenc 4 0 100 200 300 344865 74565 1500 7 8 9 40000 30000 2047");
    Reply("sendenc 1 0 11 12 13");
    for (int i = 0; i < 5; ++i) {
        PenPacket packet{77, -1, -1, -1};
        const int got = dll.getPackets(&packet);
        char what[160];
        snprintf(what, sizeof what, "%s: point %d read as %d (%d, %d, %d)", kind.name, i, got, packet.x, packet.y,
                 packet.pressure);
        Check(got == 10 && packet.buttons == 77 && packet.x == points[i][0] && packet.y == points[i][1] &&
                  packet.pressure == points[i][2],
              what);
    }
}

void Run(const Dll& dll, const Kind& kind) {
    const bool encrypting = kind.interfaces == 6;
    const bool legacy = kind.reportLength == 8;
    Check(relay_wait_for_pad(kind.vendorId, kind.interfaces), std::string(kind.name) + ": the pad's interfaces are present");
    DeleteFileA(kLogPath);
    dll.EnableLog(1);
    if (std::string(kind.name) == "aes") Check(dll.setEncryptType(2) == 1, "setEncryptType(2) over the control channel");

    Check(dll.openDevice() == 0, std::string(kind.name) + ": openDevice");
    if (encrypting) {
        const std::string state = Reply("state");
        Check(state.find("certified=1 keys=1") != std::string::npos,
              std::string(kind.name) + ": the pad certified the host and sent its keys (" + state + ")");
        Check(state.find(kind.name[0] == 'a' ? "type=2" : "type=1") != std::string::npos,
              std::string(kind.name) + ": the pad has the host's encryption type");
    } else if (!legacy) {
        const std::string reports = Reply("hostreports");
        Check(reports.size() > 10 && reports.compare(reports.size() - 10, 10, "0210010000") == 0,
              std::string(kind.name) + ": the last control report of the open switches to ID2 (" + reports + ")");
    }
    int presence = -5;
    Check(dll.getDeviceInfo(1, &presence) == 1 && presence == 0, "getDeviceInfo(1): a pad is present");
    int ids[2] = {0, 0};
    Check(dll.getDeviceInfo(8, ids) == 8 && ids[0] == kind.vendorId && ids[1] == kind.productId,
          "getDeviceInfo(8): the pad's VID and PID");
    int pressure = 0;
    Check(dll.getDeviceInfo(4, &pressure) == 4 && pressure == 2048, "getDeviceInfo(4): maximum pressure 2048");
    if (!legacy) {
        int range[4] = {-1, -1, -1, -1};
        Check(dll.getDeviceInfo(2, range) == 16 && range[0] == 0 && range[1] == 43400, "getDeviceInfo(2): X range of the pad");
    }
    CheckMonitorSerial(dll);
    if (encrypting) {
        unsigned char uid[16] = {0};
        const unsigned char expected[16] = {0x44, 0x4F, 0x56, 0x2D, 0x55, 0x49, 0x44, 0x2D,
                                            0x30, 0x30, 0x30, 0x31, 0xA5, 0x5A, 0x00, 0x7F};
        Check(dll.getDeviceInfo(9, uid) == 16 && memcmp(uid, expected, 16) == 0,
              "getDeviceInfo(9): the pad's identifier over the data channel");
        ReadEncryptedPoints(dll, kind);
    } else {
        ReadPlainSamples(dll, kind);
    }

    {
        Reader waiting(dll, false);
        Check(!waiting.finishedWithin(300), std::string(kind.name) + ": getPackets waits while the pad sends nothing");
        Check(dll.closeDevice() == 0, "closeDevice from another thread");
        Check(waiting.finishedWithin(4000) && waiting.result() == 0, "closeDevice releases the waiting getPackets with 0");
    }
    if (!encrypting && !legacy) {
        const std::string reports = Reply("hostreports");
        Check(reports.size() > 10 && reports.compare(reports.size() - 10, 10, "0210000000") == 0,
              std::string(kind.name) + ": closeDevice switches back to ID16 (" + reports + ")");
    }

    Check(dll.openDevice() == 0, std::string(kind.name) + ": openDevice again");
    {
        Reader loop(dll, true);
        for (int i = 0; i < 3; ++i) {
            if (encrypting) Reply("sendenc 1 0 10 20 30");
            else Reply("send 10 20 30 1");
            Sleep(50);
        }
        const DWORD start = GetTickCount();
        Check(dll.closeDevice() == 0, "closeDevice of a looping reader");
        Check(loop.finishedWithin(4000), "the looping reader leaves");
        const DWORD took = GetTickCount() - start;
        Check(took < 1000 && loop.reads() == 3, std::string(kind.name) + ": the loop read every report and was closed within " + std::to_string(took) + " ms");
    }
    PenPacket packet{77, -1, -1, -1};
    Check(dll.getPackets(&packet) == -1 && packet.x == -1, "getPackets after closeDevice: -1, the packet untouched");

    if (std::string(kind.name) == "plain10") {
        const std::vector<std::string> open = {"[ OPEN DEVICE ][+]", "  GetDeviceStatus+", "VID: 0xD0A1, PID: 0x0107",
                                               "[ OPEN DEVICE ] MAX_X=43400, MAX_Y=27200",
                                               "[ OPEN DEVICE ] MAX_PRESSURE=2048",
                                               " !!! [GetEncryptionType] response incorrect",
                                               "  GetDeviceStatus-, success", "  set mouse to ID2",
                                               "[ OPEN DEVICE ][-] SUCCESS"};
        const std::vector<std::string> status = {"  GetDeviceStatus+", "  GetDeviceStatus-, success"};
        const std::vector<std::string> close = {"[ CLOSE DEVICE ][+]", "  set mouse to ID16", "[ CLOSE DEVICE ][-] OK"};
        std::vector<std::string> expected = open;
        for (int i = 0; i < 5; ++i)  // getDeviceInfo 1, 8, 4, 2 and 10
            expected.insert(expected.end(), status.begin(), status.end());
        for (const auto* part : {&close, &open, &close}) expected.insert(expected.end(), part->begin(), part->end());
        CheckLog(expected, "plain10: the log of two opens and closes, line by line");
    }

    // Last, as it takes the pad away for the rest of this run.
    Check(dll.openDevice() == 0, std::string(kind.name) + ": openDevice before the pad goes");
    {
        Reader waiting(dll, false);
        Check(!waiting.finishedWithin(300), "getPackets waits for the pad");
        Check(relay_remove_devices() > 0, "the pad's devices are removed");
        Check(waiting.finishedWithin(4000) && waiting.result() == 0, "the waiting getPackets returns 0 when the pad goes");
    }
    Check(relay_wait_interfaces(kind.vendorId, 0), "the pad's interfaces are gone");
    Check(dll.getPackets(&packet) == 0 && packet.x == -1, "getPackets with the pad gone: 0, the packet untouched");
    Check(dll.closeDevice() == 0, "closeDevice with the pad gone");
    Check(dll.getDeviceInfo(1, &presence) == -1, "getDeviceInfo(1): no pad");
    Check(dll.openDevice() == 1, "openDevice with no pad fails");
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
        if (argc == 3 && strcmp(argv[2], k.name) == 0) kind = &k;
    HMODULE module = LoadLibraryA("DOV_URUZA.dll");
    if (!kind || !module || !relay_control_open(atoi(argv[1]))) {
        printf("pad_host: usage pad_host <relay port> <kind>, DOV_URUZA.dll beside it, a relay\n0 passed, 1 failed\n");
        return 1;
    }
    Dll dll;
    dll.EnableLog = reinterpret_cast<IntArg>(GetProcAddress(module, "EnableLog"));
    dll.openDevice = reinterpret_cast<NoArgs>(GetProcAddress(module, "openDevice"));
    dll.closeDevice = reinterpret_cast<NoArgs>(GetProcAddress(module, "closeDevice"));
    dll.getPackets = reinterpret_cast<PacketArg>(GetProcAddress(module, "getPackets"));
    dll.getDeviceInfo = reinterpret_cast<InfoArgs>(GetProcAddress(module, "getDeviceInfo"));
    dll.setEncryptType = reinterpret_cast<IntArg>(GetProcAddress(module, "setEncryptType"));
    Check(dll.EnableLog && dll.openDevice && dll.closeDevice && dll.getPackets && dll.getDeviceInfo && dll.setEncryptType,
          "the exports are found by name");
    if (g_failed == 0) Run(dll, *kind);
    return ReportChecks();
}
