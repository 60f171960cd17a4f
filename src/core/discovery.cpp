// Finding the pad: a walk over the present HID interfaces, matched against the model table.
// The control channel: one feature-report exchange per command on the pad's control
// collection, which is looked up, opened and closed again for every exchange.
#include "discovery.h"

#include <cstdio>
#include <cstdlib>

#include "log.h"
#include "model_table.h"

std::mutex g_channelLock;
std::atomic<int> g_inputReportLength{10};
std::string g_devicePath;
HANDLE g_probeHandle = INVALID_HANDLE_VALUE;
// Stays 0 until both maxima and the pressure have been read, or a legacy model is current, so a
// failed query is repeated at the next successful GetDeviceStatus.
int g_statusRead = 0;
HANDLE g_ctrlHandle = nullptr;
HANDLE g_ctrlProbeHandle = nullptr;
// Set by IsControlCollection at each opening and kept after the channel closes, because
// ReplyMaximum still needs it to interpret the reply.
int g_featureReportLength = 0;

namespace {

enum class PathResult { Read, Unreadable, NoMemory };

// The interface's DevicePath: a size query, a buffer of that size, the detail call.
PathResult ReadDevicePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface, std::string* path)
{
    DWORD required = 0;
    // This call is expected to fail for lack of a buffer, so its result is ignored. If it yields
    // no size, required stays 0 and the next check rejects the interface.
    SetupDiGetDeviceInterfaceDetailA(set, iface, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return PathResult::Unreadable;

    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(std::calloc(1, required));
    if (detail == nullptr) return PathResult::NoMemory;
    // cbSize is the size of the fixed structure, not of the allocated buffer; the platform rejects
    // the call otherwise.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    PathResult result = PathResult::Unreadable;
    if (SetupDiGetDeviceInterfaceDetailA(set, iface, detail, required, nullptr, nullptr)) {
        // The platform terminates the path; the bound keeps a path without terminator inside.
        const size_t room = required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
        size_t length = 0;
        while (length < room && detail->DevicePath[length] != '\0') ++length;
        path->assign(detail->DevicePath, length);
        result = PathResult::Read;
    }
    std::free(detail);
    return result;
}

// Attributes and capabilities of one interface, read through g_probeHandle, which is closed
// again before returning.
bool ReadInterfaceInfo(const std::string& path, DWORD access, HIDD_ATTRIBUTES* attributes,
                       HIDP_CAPS* caps)
{
    // Access 0 is enough for attributes and capabilities, so a presence check need not ask for
    // read access.
    g_probeHandle = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g_probeHandle == INVALID_HANDLE_VALUE) return false;

    attributes->Size = sizeof(HIDD_ATTRIBUTES);
    bool ok = HidD_GetAttributes(g_probeHandle, attributes) != FALSE;
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (ok) ok = HidD_GetPreparsedData(g_probeHandle, &preparsed) != FALSE;
    if (ok) {
        ok = HidP_GetCaps(preparsed, caps) == HIDP_STATUS_SUCCESS;
        HidD_FreePreparsedData(preparsed);
    }
    CloseHandle(g_probeHandle);
    g_probeHandle = INVALID_HANDLE_VALUE;
    return ok;
}

// The used row with these identifiers, or -1. The scan stops at the end marker and never
// looks past the last slot.
int FindRow(uint32_t vid, uint32_t pid)
{
    for (int row = 0; row < MODEL_TABLE_SLOTS && g_modelTable[row].vid != 0; ++row) {
        if (g_modelTable[row].vid == vid && g_modelTable[row].pid == pid) return row;
    }
    return -1;
}

// A collection that declares no input report (the control collection) never delivers pen
// reports, whatever else it shares with the pen-report collection.
bool IsPenCollection(const HIDP_CAPS& caps)
{
    return caps.Usage == 1 && IsPadUsagePage(caps.UsagePage) && caps.FeatureReportByteLength != 0 &&
           caps.InputReportByteLength != 0;
}

// Asks the pad for its maxima and whether it encrypts, and writes the answers into the row.
void RunFirstStatusQuery()
{
    ModelInfo& model = CurrentModel();
    char line[128];
    std::snprintf(line, sizeof line, "VID: 0x%04X, PID: 0x%04X\n", model.vid, model.pid);
    WriteLog(line);

    if (IsLegacyModel()) {
        g_statusRead = 1;
        return;
    }

    int maxX = 0;
    int maxY = 0;
    const int maximaRead = GetMaxXY(&maxX, &maxY);
    if (maximaRead) {
        model.maxX = maxX;
        model.maxY = maxY;
        std::snprintf(line, sizeof line, "[ OPEN DEVICE ] MAX_X=%d, MAX_Y=%d\n", maxX, maxY);
        WriteLog(line);
    }

    int rawPressure = 0;
    const int pressureRead = GetMaxPressure(&rawPressure);
    if (pressureRead) {
        // An odd answer is rounded up to the next even number.
        const int pressure = (rawPressure + 1) & ~1;
        model.maxPressure = pressure;
        std::snprintf(line, sizeof line, "[ OPEN DEVICE ] MAX_PRESSURE=%d\n", pressure);
        WriteLog(line);
    }

    // A refused or malformed answer says nothing about encryption: only a valid one may change
    // the row's flag. (Turning an encrypting row plain would hand ciphertext out as samples.)
    unsigned char type = 0;
    if (GetEncryptionType(&type) == 1) model.encrypted = 1;
    g_statusRead = maximaRead && pressureRead ? 1 : 0;
}

// Host report and reply of one command, zero-filled, report id in byte 0 of both.
void PrepareCommand(std::vector<unsigned char>& hostReport, std::vector<unsigned char>& reply,
                    unsigned char code, unsigned char parameter)
{
    // assign also clears a vector that is used again, so in GetMaxXY no byte of the x reply is
    // carried into the y exchange.
    hostReport.assign(CTRL_MIN_REPORT_SIZE, 0);
    reply.assign(CTRL_MIN_REPORT_SIZE, 0);
    hostReport[0] = CTRL_REPORT_ID;
    hostReport[1] = code;
    hostReport[2] = parameter;
    reply[0] = CTRL_REPORT_ID;
}

// On success the reply has at least CTRL_MIN_REPORT_SIZE bytes, so callers may index bytes 1 to 4
// without checking its size.
int RunCommand(unsigned char code, unsigned char parameter, std::vector<unsigned char>& reply)
{
    std::vector<unsigned char> hostReport;
    PrepareCommand(hostReport, reply, code, parameter);
    return ReadFromUSB4(hostReport, reply);
}

int ReplyWord(const std::vector<unsigned char>& reply)
{
    // Low byte first: 0x34 followed by 0x12 gives 0x1234, which is 4660.
    return reply[1] | reply[2] << 8;
}

// A report length of 5 carries the maxima in four bytes, every other length in two.
int ReplyMaximum(const std::vector<unsigned char>& reply)
{
    if (g_featureReportLength != CTRL_MIN_REPORT_SIZE) return ReplyWord(reply);
    // Each byte is widened to unsigned before the shift, since a high byte of 0x80 or more would
    // not fit a signed int. Bytes 00 00 01 00 give 65536.
    const uint32_t value = static_cast<uint32_t>(reply[1]) | static_cast<uint32_t>(reply[2]) << 8 |
                           static_cast<uint32_t>(reply[3]) << 16 |
                           static_cast<uint32_t>(reply[4]) << 24;
    return static_cast<int>(value);
}

}  // namespace

int GetDeviceStatus(int forOpen)
{
    WriteLog("  GetDeviceStatus+\n");

    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    HDEVINFO set = SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    bool found = false;
    std::string matchedPath;
    if (set != INVALID_HANDLE_VALUE) {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        for (DWORD index = 0; !found && SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, index, &iface);
             ++index) {
            std::string path;
            const PathResult pathResult = ReadDevicePath(set, &iface, &path);
            if (pathResult == PathResult::NoMemory) {
                SetupDiDestroyDeviceInfoList(set);
                WriteLog("  GetDeviceStatus-, FAIL1\n");
                return 1;
            }
            if (pathResult != PathResult::Read) continue;

            HIDD_ATTRIBUTES attributes{};
            HIDP_CAPS caps{};
            if (!ReadInterfaceInfo(path, forOpen ? GENERIC_READ : 0, &attributes, &caps)) continue;

            const int row = FindRow(attributes.VendorID, attributes.ProductID);
            if (row < 0) continue;
            if (IsPenCollection(caps)) {
                g_modelIndex = row;
                g_inputReportLength = caps.InputReportByteLength;
                if (forOpen) matchedPath = path;
                found = true;
            } else if (!forOpen && IsLegacyModel()) {
                // Status-only fallback, decided by the current row: while a legacy row is
                // current a pad is present even when none of its collections passes the
                // pen-report test; once another vendor's row is current (an open connection)
                // no status call can switch it to a row that cannot be read.
                g_modelIndex = row;
                found = true;
            }
        }
        SetupDiDestroyDeviceInfoList(set);
    }
    if (!found) {
        WriteLog("  GetDeviceStatus-, FAIL\n");
        return 1;
    }

    if (g_statusRead == 0) RunFirstStatusQuery();
    if (forOpen) g_devicePath = matchedPath;
    WriteLog("  GetDeviceStatus-, success\n");
    return 0;
}

int IsModelEncrypted()
{
    return CurrentModel().encrypted;
}

int IsLegacyModel()
{
    return CurrentModel().vid == LEGACY_VENDOR ? 1 : 0;
}

HANDLE OpenHidInterface(const GUID* hidGuid, int index)
{
    HDEVINFO set = SetupDiGetClassDevsA(hidGuid, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return nullptr;

    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    // The sign is tested first because the cast would turn -1 into 4294967295.
    if (index < 0 ||
        !SetupDiEnumDeviceInterfaces(set, nullptr, hidGuid, static_cast<DWORD>(index), &iface)) {
        SetupDiDestroyDeviceInfoList(set);
        return nullptr;
    }

    std::string path;
    // An unreadable path thus gives the same answer as a failed open, and OpenControlChannel moves
    // on to the next index. A null here would end its walk early.
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (ReadDevicePath(set, &iface, &path) == PathResult::Read) {
        handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    SetupDiDestroyDeviceInfoList(set);
    return handle;
}

int ReadFromUSB4(std::vector<unsigned char>& hostReport, std::vector<unsigned char>& reply)
{
    if (g_ctrlHandle == nullptr && !OpenControlChannel()) {
        WriteLog(" !!! [ReadFromUSB4] Open USB failed\n");
        return 0;
    }

    // A declared length of 64 grows both buffers to 64 bytes; a declared 3 leaves them at 5, with
    // only 3 bytes transferred.
    const size_t size = g_featureReportLength > CTRL_MIN_REPORT_SIZE
                            ? static_cast<size_t>(g_featureReportLength)
                            : static_cast<size_t>(CTRL_MIN_REPORT_SIZE);
    hostReport.resize(size, 0);
    reply.resize(size, 0);
    const ULONG length = static_cast<ULONG>(g_featureReportLength);

    // The command must go out first: the feature report read afterwards carries the pad's answer
    // to it.
    if (!HidD_SetFeature(g_ctrlHandle, hostReport.data(), length)) {
        WriteLog(" !!! [ReadFromUSB4] HidD_SetFeature failed\n");
        // Every exit after a successful open closes the channel; a handle left in g_ctrlHandle
        // would be reused by the next command instead of a new lookup.
        CloseControlChannel();
        return 0;
    }
    if (!HidD_GetFeature(g_ctrlHandle, reply.data(), length)) {
        WriteLog(" !!! [ReadFromUSB4] HidD_GetFeature failed\n");
        CloseControlChannel();
        return 0;
    }
    CloseControlChannel();
    return 1;
}

int OpenControlChannel()
{
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    // The loop has no bound of its own: it ends at a match or when OpenHidInterface returns null
    // past the last interface.
    for (int index = 0;; ++index) {
        g_ctrlProbeHandle = OpenHidInterface(&hidGuid, index);
        if (g_ctrlProbeHandle == nullptr) return 0;
        if (g_ctrlProbeHandle == INVALID_HANDLE_VALUE) continue;
        if (IsControlCollection(g_ctrlProbeHandle)) {
            g_ctrlProbeHandle = nullptr;  // now held as g_ctrlHandle
            return 1;
        }
        // A rejected handle still belongs to this loop; an accepted one is closed later by
        // CloseControlChannel.
        CloseHandle(g_ctrlProbeHandle);
        g_ctrlProbeHandle = nullptr;
    }
}

// More than a test: on success it takes over the handle as g_ctrlHandle and records the report
// length. On failure it changes neither, and the caller keeps the handle.
int IsControlCollection(HANDLE handle)
{
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(handle, &attributes)) return 0;
    if (!IsControlChannelVendor(attributes.VendorID)) return 0;

    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(handle, &preparsed)) return 0;
    HIDP_CAPS caps{};
    const NTSTATUS status = HidP_GetCaps(preparsed, &caps);
    HidD_FreePreparsedData(preparsed);
    if (status != HIDP_STATUS_SUCCESS) return 0;
    if (caps.Usage != 1 || !IsPadUsagePage(caps.UsagePage)) return 0;

    g_ctrlHandle = handle;
    g_featureReportLength = caps.FeatureReportByteLength;
    return 1;
}

void CloseControlChannel()
{
    if (g_ctrlHandle == nullptr) return;
    CloseHandle(g_ctrlHandle);
    // Null marks the channel as closed, which makes ReadFromUSB4 open it again and a repeated
    // close do nothing.
    g_ctrlHandle = nullptr;
}

// Parameter 0 asks for x and 1 for y, in two separate exchanges. If one fails, the other's value
// is still written, but the result is 0.
int GetMaxXY(int* maxX, int* maxY)
{
    std::vector<unsigned char> reply;
    const int xRead = RunCommand(CTRL_GET_MAX_XY, 0, reply);
    if (xRead) *maxX = ReplyMaximum(reply);
    const int yRead = RunCommand(CTRL_GET_MAX_XY, 1, reply);
    if (yRead) *maxY = ReplyMaximum(reply);
    return xRead && yRead ? 1 : 0;
}

int GetMaxPressure(int* maxPressure)
{
    std::vector<unsigned char> reply;
    const int result = RunCommand(CTRL_GET_MAX_PRESSURE, 0, reply);
    if (result) *maxPressure = ReplyWord(reply);
    return result;
}

// Any mode other than REPORT_MODE_ID2 is sent as 0. The result tells only that the exchange
// completed; the reply is not examined.
int SetReportMode(int mode)
{
    std::vector<unsigned char> reply;
    return RunCommand(CTRL_SET_REPORT_MODE, mode == REPORT_MODE_ID2 ? 1 : 0, reply);
}

int SetEncryptionType(int type)
{
    std::vector<unsigned char> reply;
    if (!RunCommand(CTRL_SET_ENCRYPTION_TYPE, static_cast<unsigned char>(type & 0xFF), reply)) {
        return 0;
    }
    // A completed exchange does not show that the type was accepted; the two marker bytes in the
    // reply do.
    if (reply[1] != CTRL_REPLY_MARKER[0] || reply[2] != CTRL_REPLY_MARKER[1]) {
        WriteLog(" !!! [SetEncryptionType] response incorrect\n");
        return 0;
    }
    return 1;
}

int GetEncryptionType(unsigned char* type)
{
    std::vector<unsigned char> reply;
    if (!RunCommand(CTRL_GET_ENCRYPTION_TYPE, 0, reply)) return 0;
    // An answer to another report is no answer, whatever its marker byte holds.
    if (reply[0] != CTRL_REPORT_ID || reply[2] != CTRL_REPLY_MARKER[1]) {
        WriteLog(" !!! [GetEncryptionType] response incorrect\n");
        return 0;
    }
    *type = reply[1];
    return 1;
}
