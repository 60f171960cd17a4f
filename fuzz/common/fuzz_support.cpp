/*
 * Gives the fuzz targets a temporary folder as drive C, a common state reset, and access to the
 * log. LLVMFuzzerInitialize runs once before the first input and has InitMachine create the
 * folder, whose path lives in one static string shared with the removal at exit. ResetAll clears
 * the machine and the library's state but keeps that folder setting in DriveC.
 */
#include "fuzz_support.h"

#include <cstdarg>
#include <filesystem>
#include <fstream>

#include "helpers/core_state.h"
#include "helpers/data_channel_reset.h"
#include "machine.h"

namespace dov_fuzz {

namespace {

std::string& DriveC()
{
    static std::string folder;
    return folder;
}

void RemoveDriveC()
{
    std::error_code ignored;
    std::filesystem::remove_all(DriveC(), ignored);
}

}  // namespace

void InitMachine()
{
    if (!DriveC().empty()) return;
    // mkdtemp replaces the six X characters in place, so pattern then holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "dov_fuzz_c_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    DriveC() = pattern;
    machine::setDriveC(pattern);
    // Registered after DriveC's string was constructed, so the removal runs before that string is
    // destroyed.
    std::atexit(RemoveDriveC);
}

void ResetAll()
{
    machine::reset();
    dov_test::ResetCoreState();
    dov_test::ResetDataChannelState();
    dov_test::ResetEncryptionState();
    dov_test::ResetEdidState();
}

void Trace(const char* format, ...)
{
    static const bool tracing = std::getenv("DOV_FUZZ_TRACE") != nullptr;
    if (!tracing) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

std::string LogPath()
{
    return machine::hostPath("c:\\derodezazevu\\vorizudor.log");
}

std::string LastLogLine()
{
    // A log that cannot be opened yields an empty string.
    std::ifstream in(LogPath(), std::ios::binary);
    std::string line;
    std::string last;
    while (std::getline(in, line)) last = line;
    return last;
}

void RemoveLog()
{
    std::error_code ignored;
    std::filesystem::remove(LogPath(), ignored);
}

}  // namespace dov_fuzz

// Pulled in with ResetAll by every target that uses the machine.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    (void)argc;
    (void)argv;
    dov_fuzz::InitMachine();
    return 0;
}
