#include "helpers/core_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "discovery.h"
#include "machine.h"
#include "model_table.h"
#include "pad_connection.h"

namespace dov_test {

namespace {

// The table as built: taken before any test can patch a row (the table is constant-initialised,
// so it is complete before this copy is made).
struct TableSnapshot {
    ModelInfo rows[MODEL_TABLE_SLOTS];
    TableSnapshot() { std::copy(g_modelTable, g_modelTable + MODEL_TABLE_SLOTS, rows); }
};
const TableSnapshot kBuiltTable;

// A static inside the function is built on first use, so suites can register from static
// initializers in other source files whatever order those run in.
std::vector<std::function<void()>>& Resets()
{
    static std::vector<std::function<void()>> resets;
    return resets;
}

// Accepts both marks for "not open", since some of the globals rest at null and others at
// INVALID_HANDLE_VALUE.
void CloseIfOpen(HANDLE handle)
{
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

// "YYYY-MM-DD HH:MM:SS " precedes every message.
std::string WithoutTimestamp(const std::string& line)
{
    // In "2019-05-06 14:03:07 [ OPEN" the spaces are at 10 and 19, so the message starts at 20. A
    // line with fewer than two spaces is returned whole.
    const size_t first = line.find(' ');
    if (first == std::string::npos) return line;
    const size_t second = line.find(' ', first + 1);
    if (second == std::string::npos) return line;
    return line.substr(second + 1);
}

}  // namespace

void ResetCoreState()
{
    CloseIfOpen(g_readHandle.exchange(INVALID_HANDLE_VALUE));
    std::memset(&g_readOverlapped, 0, sizeof g_readOverlapped);
    g_readerIdle = 0;
    std::memset(g_reportBuffer, 0, sizeof g_reportBuffer);
    g_batchIndex = 0;
    g_encryptionType = 1;
    g_logEnabled = 0;
    std::memset(g_sdkLibVersion, 0, sizeof g_sdkLibVersion);
    std::memset(g_versionLine, 0, sizeof g_versionLine);
    // g_readEvent lives as long as the module; it stays.

    std::copy(kBuiltTable.rows, kBuiltTable.rows + MODEL_TABLE_SLOTS, g_modelTable);
    g_modelIndex = 0;
    g_inputReportLength = 10;
    g_devicePath.clear();
    CloseIfOpen(g_probeHandle);
    g_probeHandle = INVALID_HANDLE_VALUE;
    g_statusRead = 0;
    CloseIfOpen(g_ctrlHandle);
    g_ctrlHandle = nullptr;
    g_ctrlProbeHandle = nullptr;
    g_featureReportLength = 0;
}

void RegisterStateReset(std::function<void()> reset)
{
    Resets().push_back(std::move(reset));
}

std::string LogFilePath()
{
    return machine::hostPath("c:\\derodezazevu\\vorizudor.log");
}

std::string BackupFilePath()
{
    return machine::hostPath("c:\\derodezazevu\\vorizudor.log.1");
}

std::string ReadFile(const std::string& hostPath)
{
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool FileExists(const std::string& hostPath)
{
    return std::filesystem::exists(hostPath);
}

std::vector<std::string> LogLines()
{
    // Split after each line end; a message without one runs on into the next, as in the file.
    std::vector<std::string> lines;
    const std::string raw = ReadFile(LogFilePath());
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\n', start);
        // Keeps the line end with its line: "a\nb" gives "a\n" and then "b".
        end = end == std::string::npos ? raw.size() : end + 1;
        lines.push_back(WithoutTimestamp(raw.substr(start, end - start)));
        start = end;
    }
    return lines;
}

std::string LogText()
{
    std::string text;
    for (const std::string& line : LogLines()) text += line;
    return text;
}

void CoreTest::SetUp()
{
    machine::reset();
    std::string pattern = (std::filesystem::temp_directory_path() / "dov_drive_c_XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so pattern holds the real
    // folder afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    driveC_ = pattern;
    machine::setDriveC(driveC_);
    ResetCoreState();
    for (auto& reset : Resets()) reset();
}

void CoreTest::TearDown()
{
    ResetCoreState();
    for (auto& reset : Resets()) reset();
    machine::reset();
    std::error_code ignored;
    // The error code overload does not throw, so a failed clean-up cannot fail the test.
    std::filesystem::remove_all(driveC_, ignored);
}

}  // namespace dov_test
