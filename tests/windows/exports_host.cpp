// A Windows host of DOV_URUZA.dll on a machine without a pad, run under Wine: it loads the DLL
// as a host application does (LoadLibraryA, GetProcAddress by name and by ordinal), checks the
// result and the writes of every export, and the log as Windows writes it under
// C:\derodezazevu: the exact lines, their line ends, the rotation at 0x100000 bytes with its
// backup, and silence while the log is off.
//
// Ends with the line "N passed, M failed"; that line is the result.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dov_uruza.h"
#include "host_checks.h"

namespace {

const char kLogFolder[] = "C:\\derodezazevu";
const char kLogPath[] = "C:\\derodezazevu\\vorizudor.log";
const char kBackupPath[] = "C:\\derodezazevu\\vorizudor.log.1";
constexpr size_t kRotationSize = 0x100000;

using EnableLogFn = int(DOV_STDCALL*)(int);
using NoArgumentFn = int(DOV_CDECL*)(void);
using PacketFn = int(DOV_STDCALL*)(PenPacket*);
using EncryptTypeFn = int(DOV_STDCALL*)(unsigned char*);
using IntFn = int(DOV_STDCALL*)(int);
using DeviceInfoFn = int(DOV_STDCALL*)(int, void*);
using GestureFn = int(DOV_STDCALL*)(int, int, int);

struct Exports {
    EnableLogFn enableLog;
    IntFn wtOpenDevice;
    EncryptTypeFn getEncryptType;
    IntFn setEncryptType;
    NoArgumentFn wtCloseDevice;
    PacketFn wtGetPackets;
    NoArgumentFn closeDevice;
    DeviceInfoFn getDeviceInfo;
    GestureFn getGesture;
    PacketFn getPackets;
    NoArgumentFn openDevice;
};

const char* const kExportNames[] = {"EnableLog",     "WTopenDevice", "getEncryptType", "setEncryptType",
                                    "WTcloseDevice", "WTgetPackets", "closeDevice",    "getDeviceInfo",
                                    "getGesture",    "getPackets",   "openDevice"};

template <typename Fn>
Fn As(FARPROC entry)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(entry));
}

// Every name resolves, to the same entry as its ordinal (1 to 11 in the order above); there is
// no twelfth ordinal.
bool LoadExports(HMODULE module, Exports* exports)
{
    FARPROC entries[11] = {};
    for (int i = 0; i < 11; ++i) {
        FARPROC byName = GetProcAddress(module, kExportNames[i]);
        FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(i + 1));
        Check(byName != nullptr, std::string("GetProcAddress finds ") + kExportNames[i]);
        Check(byName == byOrdinal, std::string(kExportNames[i]) + " is ordinal " + std::to_string(i + 1));
        entries[i] = byName;
    }
    Check(GetProcAddress(module, MAKEINTRESOURCEA(12)) == nullptr, "no ordinal 12");
    Check(GetProcAddress(module, "DllMain") == nullptr, "DllMain is not exported");
    for (FARPROC entry : entries) {
        if (entry == nullptr) return false;
    }
    exports->enableLog = As<EnableLogFn>(entries[0]);
    exports->wtOpenDevice = As<IntFn>(entries[1]);
    exports->getEncryptType = As<EncryptTypeFn>(entries[2]);
    exports->setEncryptType = As<IntFn>(entries[3]);
    exports->wtCloseDevice = As<NoArgumentFn>(entries[4]);
    exports->wtGetPackets = As<PacketFn>(entries[5]);
    exports->closeDevice = As<NoArgumentFn>(entries[6]);
    exports->getDeviceInfo = As<DeviceInfoFn>(entries[7]);
    exports->getGesture = As<GestureFn>(entries[8]);
    exports->getPackets = As<PacketFn>(entries[9]);
    exports->openDevice = As<NoArgumentFn>(entries[10]);
    return true;
}

bool FileExists(const char* path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadFileBytes(const char* path)
{
    std::string bytes;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return bytes;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
    std::fclose(file);
    return bytes;
}

void WriteFileBytes(const char* path, const std::string& bytes)
{
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

void RemoveLogFiles()
{
    DeleteFileA(kLogPath);
    DeleteFileA(kBackupPath);
}

bool IsDigits(const std::string& text, size_t from, size_t count)
{
    for (size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// "YYYY-MM-DD HH:MM:SS " at the start of a line.
bool HasTimestamp(const std::string& line)
{
    return line.size() >= 20 && IsDigits(line, 0, 4) && line[4] == '-' && IsDigits(line, 5, 2) &&
           line[7] == '-' && IsDigits(line, 8, 2) && line[10] == ' ' && IsDigits(line, 11, 2) &&
           line[13] == ':' && IsDigits(line, 14, 2) && line[16] == ':' && IsDigits(line, 17, 2) &&
           line[19] == ' ';
}

// The log's lines as written: each must end in CR LF (the log's text-mode stream turns the
// message's "\n" into Windows' line end) and start with the local time; returned without both.
std::vector<std::string> LogMessages(const std::string& bytes)
{
    std::vector<std::string> messages;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            Check(false, "the log's last line has a line end");
            break;
        }
        std::string line = bytes.substr(start, end - start);
        const bool crlf = !line.empty() && line.back() == '\r';
        Check(crlf, "log line ends in CR LF: " + line);
        if (crlf) line.pop_back();
        Check(line.find('\r') == std::string::npos, "no stray CR inside a log line: " + line);
        Check(HasTimestamp(line), "log line starts with the local time: " + line);
        messages.push_back(HasTimestamp(line) ? line.substr(20) : line);
        start = end + 1;
    }
    return messages;
}

void CheckMessages(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                   const std::string& what)
{
    Check(actual.size() == expected.size(),
          what + ": " + std::to_string(expected.size()) + " lines expected, " +
              std::to_string(actual.size()) + " written");
    for (size_t i = 0; i < actual.size() && i < expected.size(); ++i) {
        Check(actual[i] == expected[i], what + ", line " + std::to_string(i + 1) + ": \"" +
                                            actual[i] + "\" instead of \"" + expected[i] + "\"");
    }
}

const std::vector<std::string> kNoPadOpenClose = {
    "[ OPEN DEVICE ][+]",  "  GetDeviceStatus+",      "  GetDeviceStatus-, FAIL",
    "[ OPEN DEVICE ][-] FAIL!!!", "[ CLOSE DEVICE ][+]", "[ CLOSE DEVICE ][-] NONE"};

// Every export's answer on a machine without a pad, and what it leaves in the caller's
// buffers; the log's lines for the same calls.
void CheckNoPadExports(const Exports& dll)
{
    RemoveLogFiles();
    Check(dll.enableLog(1) == 1, "EnableLog(1) returns 1");
    Check(dll.openDevice() == 1, "openDevice fails without a pad");
    Check(dll.closeDevice() == 0, "closeDevice returns 0 with nothing open");

    int presence = 77;
    Check(dll.getDeviceInfo(1, &presence) == -1, "getDeviceInfo(1) is -1 without a pad");
    Check(presence == 1, "getDeviceInfo(1) writes the status 1 (no pad)");
    int range[4] = {5, 5, 5, 5};
    Check(dll.getDeviceInfo(2, range) == -1, "getDeviceInfo(2) is -1 without a pad");
    Check(range[0] == 5 && range[1] == 5 && range[2] == 5 && range[3] == 5, "getDeviceInfo(2) writes nothing");
    Check(dll.getDeviceInfo(10, range) == -1, "getDeviceInfo(10) is -1 without a pad");
    Check(dll.getDeviceInfo(7, range) == 0, "getDeviceInfo(7) is 0");
    Check(dll.getDeviceInfo(-1, range) == 0, "getDeviceInfo(-1) is 0");
    Check(dll.getDeviceInfo(11, range) == -1, "getDeviceInfo(11) is -1");
    Check(dll.getDeviceInfo(0, range) == -1, "getDeviceInfo(0) is -1");

    PenPacket packet = {9, 9, 9, 9};
    Check(dll.getPackets(&packet) == -1, "getPackets is -1 with nothing open");
    Check(packet.buttons == 9 && packet.x == 9 && packet.y == 9 && packet.pressure == 9,
          "getPackets writes nothing");
    unsigned char type = 0xAB;
    Check(dll.getEncryptType(&type) == 0, "getEncryptType fails without a pad");
    Check(type == 0xAB, "getEncryptType writes nothing");
    Check(dll.setEncryptType(2) == 0, "setEncryptType fails without a pad");
    Check(dll.getGesture(1, 2, 3) == 1, "getGesture returns 1");
    Check(dll.wtGetPackets(&packet) == -1, "WTgetPackets is -1 without a context");
    Check(packet.x == 9, "WTgetPackets writes nothing");
    Check(dll.wtOpenDevice(0) == 1, "WTopenDevice fails without a pad");
    Check(dll.wtCloseDevice() == 1, "WTcloseDevice reports the thread that never ran as not ended");

    std::vector<std::string> expected = kNoPadOpenClose;
    const char* const query[] = {"  GetDeviceStatus+", "  GetDeviceStatus-, FAIL"};
    // getDeviceInfo(1), (2), (10), getEncryptType, setEncryptType: one discovery each.
    for (int i = 0; i < 5; ++i) expected.insert(expected.end(), query, query + 2);
    expected.push_back("[ WT OPEN DEVICE ][+]");
    expected.insert(expected.end(), query, query + 2);
    expected.push_back("[ WT OPEN DEVICE ][-], FAIL no device");
    expected.push_back("[ WT CLOSE DEVICE ][+]");
    expected.push_back("[ WT CLOSE DEVICE ][-], FAIL for thread not exit");
    CheckMessages(LogMessages(ReadFileBytes(kLogPath)), expected, "no-pad log");
    Check(!FileExists(kBackupPath), "no backup before the log is full");
}

void CheckLogOff(const Exports& dll)
{
    RemoveLogFiles();
    Check(dll.enableLog(0) == 0, "EnableLog(0) returns 0");
    dll.openDevice();
    dll.closeDevice();
    int presence = 0;
    dll.getDeviceInfo(1, &presence);
    dll.wtOpenDevice(0);
    dll.wtCloseDevice();
    Check(!FileExists(kLogPath), "nothing is logged while the log is off");
    Check(dll.enableLog(5) == 5, "EnableLog returns its argument");
}

// A log of exactly 0x100000 bytes is copied to the backup and emptied by the next line. One byte
// less, and the next line is appended: the line after that finds the file full.
void CheckRotation(const Exports& dll)
{
    CreateDirectoryA(kLogFolder, nullptr);
    dll.enableLog(1);

    RemoveLogFiles();
    const std::string almostFull(kRotationSize - 1, 'a');
    WriteFileBytes(kLogPath, almostFull);
    dll.closeDevice();
    const std::string backup = ReadFileBytes(kBackupPath);
    Check(backup.size() > almostFull.size() && backup.compare(0, almostFull.size(), almostFull) == 0,
          "a log one byte short is appended to, then rotated by the following line");
    if (backup.size() > almostFull.size()) {
        CheckMessages(LogMessages(backup.substr(almostFull.size())), {"[ CLOSE DEVICE ][+]"},
                      "the line appended before the rotation");
    }
    CheckMessages(LogMessages(ReadFileBytes(kLogPath)), {"[ CLOSE DEVICE ][-] NONE"},
                  "the line after the rotation");

    RemoveLogFiles();
    const std::string full(kRotationSize, 'b');
    WriteFileBytes(kLogPath, full);
    dll.closeDevice();
    Check(ReadFileBytes(kBackupPath) == full, "the full log is copied, whole, to vorizudor.log.1");
    CheckMessages(LogMessages(ReadFileBytes(kLogPath)), {"[ CLOSE DEVICE ][+]", "[ CLOSE DEVICE ][-] NONE"},
                  "log after rotation");

    // The backup generation is replaced, not added to.
    WriteFileBytes(kLogPath, std::string(kRotationSize + 10, 'c'));
    dll.closeDevice();
    Check(ReadFileBytes(kBackupPath) == std::string(kRotationSize + 10, 'c'),
          "a second rotation replaces the backup");
    RemoveLogFiles();
}

}  // namespace

int main()
{
    HMODULE module = LoadLibraryA("DOV_URUZA.dll");
    Check(module != nullptr, "LoadLibraryA(\"DOV_URUZA.dll\")");
    Exports dll = {};
    if (module != nullptr && LoadExports(module, &dll)) {
        CheckNoPadExports(dll);
        CheckLogOff(dll);
        CheckRotation(dll);
        Check(FreeLibrary(module) != 0, "FreeLibrary");
    }
    return ReportChecks();
}
