// Shared fixture for the core suites: a clean simulated machine, drive C in a fresh temporary
// folder, the library's process-wide state back at its load values, and the log read back
// without its timestamps.
#ifndef DOV_TESTS_CORE_FIXTURE_H
#define DOV_TESTS_CORE_FIXTURE_H

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/core_state.h"

namespace dov_test {

// Every CoreTest puts the state of the pad connection, discovery and model table back to its
// load values with ResetCoreState. (ctest runs each test in a process of its own; this matters
// when a test executable runs several tests.)

// Suites of later concerns register the reset of their own state here; every CoreTest runs
// all registered resets after ResetCoreState. Register from a static initializer.
void RegisterStateReset(std::function<void()> reset);

// The host folder of drive C and of the log files.
std::string LogFilePath();
std::string BackupFilePath();

// The log's messages in order, each with its own line end, timestamps removed:
// "2019-05-06 14:03:07 [ OPEN DEVICE ][+]\n" reads "[ OPEN DEVICE ][+]\n".
std::string LogText();
std::vector<std::string> LogLines();
// The raw bytes of a file ("" when it does not exist).
std::string ReadFile(const std::string& hostPath);
bool FileExists(const std::string& hostPath);

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The temporary folder that stands for drive C in this test.
    const std::string& driveC() const { return driveC_; }

private:
    std::string driveC_;
};

}  // namespace dov_test

#endif
