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

std::vector<std::function<void()>>& Resets()
{
    static std::vector<std::function<void()>> resets;
    return resets;
}

// "YYYY-MM-DD HH:MM:SS " precedes every message.
std::string WithoutTimestamp(const std::string& line)
{
    const size_t first = line.find(' ');
    if (first == std::string::npos) return line;
    const size_t second = line.find(' ', first + 1);
    if (second == std::string::npos) return line;
    return line.substr(second + 1);
}

}  // namespace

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
    std::filesystem::remove_all(driveC_, ignored);
}

}  // namespace dov_test
