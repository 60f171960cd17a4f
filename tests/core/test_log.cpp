// The log file: the two writers, the line format and the rotation at 1 MiB.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/core_fixture.h"
#include "log.h"
#include "machine.h"
#include "pad_connection.h"

namespace {

using dov_test::BackupFilePath;
using dov_test::FileExists;
using dov_test::LogFilePath;
using dov_test::LogText;
using dov_test::ReadFile;

// Drives WriteLog, WriteLogAlways and RotateLog against real files and then reads the log and its
// backup back. The fixture gives the host path of the log's folder and a raw writer that plants
// files of an exact size before the call under test. LogText returns the messages without their
// time prefix, so the cases on the line format read the raw bytes with ReadFile.
class Log : public dov_test::CoreTest {
protected:
    std::string folder() const { return machine::hostPath("c:\\derodezazevu"); }
    // Makes the parent folders itself, since no log call may have made them yet. Binary mode keeps
    // the size on disk equal to bytes.size(), on which the threshold cases rest.
    void writeFile(const std::string& path, const std::string& bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
};

// The switch is tested before any file work, so a muted call does not even create the folder.
TEST_F(Log, SwitchedOffWriteLogTouchesNothing)
{
    WriteLog("hidden\n");
    EXPECT_FALSE(FileExists(folder()));

    WriteLogAlways("always\n");
    EXPECT_EQ(LogText(), "always\n");
    WriteLog("still hidden\n");
    EXPECT_EQ(LogText(), "always\n");
}

TEST_F(Log, AnyNonZeroSwitchWrites)
{
    // A negative value shows that the switch is compared with zero, not with 1.
    g_logEnabled = -3;
    WriteLog("first\n");
    WriteLog("second\n");  // the folder exists now: no error
    EXPECT_EQ(LogText(), "first\nsecond\n");
}

TEST_F(Log, LineIsLocalTimeSpaceMessage)
{
    WriteLogAlways("[ OPEN DEVICE ][+]\n");
    const std::string raw = ReadFile(LogFilePath());
    EXPECT_TRUE(std::regex_match(raw, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[ OPEN DEVICE \]\[\+\]\n)")))
        << raw;
}

TEST_F(Log, MessageIsWrittenUnchangedAndAddsNoLineEnd)
{
    // Used as a format string, this text would read arguments that are not there, and %n would
    // write through one. As it has no line end, the next call's time follows it on the same line.
    WriteLogAlways("100% %s %d %n");
    WriteLogAlways("next\n");
    const std::string raw = ReadFile(LogFilePath());
    EXPECT_TRUE(std::regex_match(raw, std::regex(R"(\S+ \S+ 100% %s %d %n\S+ \S+ next\n)"))) << raw;
}

TEST_F(Log, FolderNameTakenByAFileDropsTheLine)
{
    // With a plain file at this path the folder cannot be made, so the line has nowhere to go; the
    // call returns and leaves that file as it was.
    writeFile(folder(), "not a folder");
    WriteLogAlways("lost\n");
    EXPECT_EQ(ReadFile(folder()), "not a folder");
}

TEST_F(Log, JustBelowThresholdIsNotRotated)
{
    // The size is checked before the line is added: 1048575 bytes are still below 0x100000, so the
    // line is appended.
    const std::string filler(0x100000 - 1, 'a');
    writeFile(LogFilePath(), filler);
    writeFile(BackupFilePath(), "old backup");

    WriteLogAlways("line\n");

    const std::string log = ReadFile(LogFilePath());
    EXPECT_GT(log.size(), 0x100000u);  // it grows past the threshold by one line
    EXPECT_EQ(log.compare(0, filler.size(), filler), 0);
    EXPECT_EQ(ReadFile(BackupFilePath()), "old backup");
}

TEST_F(Log, AtThresholdTheWholeFileMovesToTheBackup)
{
    // Exactly 1048576 bytes already rotate, so the limit is inclusive, and the old backup is
    // replaced rather than extended.
    const std::string filler(0x100000, 'b');
    writeFile(LogFilePath(), filler);
    writeFile(BackupFilePath(), "old backup");

    WriteLogAlways("fresh\n");

    EXPECT_EQ(ReadFile(BackupFilePath()), filler);
    EXPECT_EQ(LogText(), "fresh\n");  // the new line is the first of the emptied file

    WriteLogAlways("again\n");  // far below the threshold now
    EXPECT_EQ(LogText(), "fresh\nagain\n");
    EXPECT_EQ(ReadFile(BackupFilePath()), filler);
}

TEST_F(Log, GatedWriterRotatesToo)
{
    const std::string filler(0x100000 + 100, 'c');
    writeFile(LogFilePath(), filler);
    g_logEnabled = 1;
    WriteLog("gated\n");
    EXPECT_EQ(ReadFile(BackupFilePath()), filler);
    EXPECT_EQ(LogText(), "gated\n");
}

// A backup that cannot be written (a folder bears its name) does not keep the log full.
TEST_F(Log, FailedCopyToTheBackupStillEmptiesTheLog)
{
    const std::string filler(0x100000, 'd');
    writeFile(LogFilePath(), filler);
    std::filesystem::create_directories(BackupFilePath());

    WriteLogAlways("after\n");

    // The old lines are now in neither place: emptying the log does not depend on the copy.
    EXPECT_EQ(LogText(), "after\n");
    EXPECT_TRUE(std::filesystem::is_directory(BackupFilePath()));
}

// Sixteen writers, started together on a log just below the threshold, so that many of them
// find it full at once. Each round writes far less than the threshold after the rotation, so
// exactly one rotation happens and every line must be in the log or in its backup, once.
TEST_F(Log, WritersOnSeveralThreadsLoseNoLineAcrossARotation)
{
    constexpr int kRounds = 6;
    constexpr int kWriters = 16;
    constexpr int kLinesEach = 250;
    // One line of filler short of the threshold: the first few writers pass it.
    const std::string filler = std::string(0x100000 - 200, 'f') + "\n";

    for (int round = 0; round < kRounds; ++round) {
        writeFile(LogFilePath(), filler);
        std::filesystem::remove(BackupFilePath());

        std::atomic<int> ready{0};
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&ready, w] {
                ready.fetch_add(1);
                while (ready.load() < kWriters) std::this_thread::yield();
                for (int n = 0; n < kLinesEach; ++n) {
                    const std::string message =
                        "writer " + std::to_string(w) + " line " + std::to_string(n) + "\n";
                    WriteLogAlways(message.c_str());
                }
            });
        }
        for (std::thread& writer : writers) writer.join();

        const std::string backup = ReadFile(BackupFilePath());
        ASSERT_GE(backup.size(), 0x100000u) << "round " << round << ": the backup is a full log";
        ASSERT_EQ(backup.compare(0, filler.size(), filler), 0)
            << "round " << round << ": the backup starts with the log as it was";
        ASSERT_LT(ReadFile(LogFilePath()).size(), 0x100000u) << "round " << round;

        std::multiset<std::string> seen;
        for (const std::string& text : {backup.substr(filler.size()), ReadFile(LogFilePath())}) {
            std::istringstream lines(text);
            std::string line;
            while (std::getline(lines, line)) {
                const size_t at = line.find("writer ");
                ASSERT_NE(at, std::string::npos) << "round " << round << ": stray line " << line;
                seen.insert(line.substr(at));
            }
        }
        ASSERT_EQ(seen.size(), static_cast<size_t>(kWriters * kLinesEach)) << "round " << round;
        for (int w = 0; w < kWriters; ++w)
            for (int n = 0; n < kLinesEach; ++n)
                ASSERT_EQ(seen.count("writer " + std::to_string(w) + " line " + std::to_string(n)), 1u)
                    << "round " << round;
    }
}

TEST_F(Log, RotateWithoutLogFileDoesNothing)
{
    RotateLog();
    EXPECT_FALSE(FileExists(LogFilePath()));
    EXPECT_FALSE(FileExists(BackupFilePath()));
}

}  // namespace
