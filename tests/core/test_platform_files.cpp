// Windows paths on the simulated machine: the drive-C folder, CreateDirectoryA, CopyFileA and
// fopen on "c:\..." paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "machine.h"
#include "win32.h"

namespace {

// Returns a marker for a file that cannot be opened, so that a missing file and an empty one
// compare differently.
std::string readAll(const std::string& hostPath) {
    FILE* f = Win32Fopen(hostPath.c_str(), "rb");
    if (!f) return "<missing>";
    std::string text;
    char chunk[256];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    fclose(f);
    return text;
}

// Replaces any earlier contents; the parent folder must already exist. A failed ASSERT here leaves
// only this helper, and the calling test goes on.
void writeAll(const char* path, const std::string& text) {
    FILE* f = fopen(path, "wb");  // Win32Fopen: translated like the library's own calls
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Gives each test its own temporary drive C, so files left by one test cannot change the result of
// another.
class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // is copied to root only afterwards.
        char pattern[] = "/tmp/dov_platform_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // Read before the drive is changed, because TearDown puts this value back.
        previous = machine::driveC();
        machine::setDriveC(root + "/drive_c");  // created on first use
    }
    void TearDown() override {
        // The setting goes back before the folder is deleted, so the drive never points at a
        // removed directory.
        machine::setDriveC(previous);
        std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    std::string root, previous;
};

TEST_F(PlatformFiles, DriveCPathsMapIntoTheFolder) {
    const std::string c = root + "/drive_c";
    // An empty host means that the path has no translation.
    struct Case {
        const char* windows;
        std::string host;
    } cases[] = {
        {"c:\\derodezazevu\\vorizudor.log", c + "/derodezazevu/vorizudor.log"},
        {"C:\\derodezazevu\\vorizudor.log.1", c + "/derodezazevu/vorizudor.log.1"},
        {"c:/mixed\\slashes/file", c + "/mixed/slashes/file"},
        {"c:\\a\\\\b\\", c + "/a/b"},
        {"c:\\", c},
        {"c:\\..\\..\\etc\\passwd", c + "/etc/passwd"},  // never above the drive's root
        {"c:\\a\\.\\b\\..\\d", c + "/a/d"},
        {"d:\\data\\x", ""},                    // no such drive
        {"relative/host/path", "relative/host/path"},  // not a Windows drive path
        {"/tmp/host", "/tmp/host"},
    };
    // Both slash kinds separate, repeated and trailing ones vanish, and dot parts are resolved by
    // text alone. For c:\a\.\b\..\d, the single dot is dropped and b is removed by the following
    // dots, leaving /a/d, although none of these folders exist.
    for (const Case& k : cases) EXPECT_EQ(machine::hostPath(k.windows), k.host) << k.windows;

    struct stat info;
    EXPECT_EQ(stat(c.c_str(), &info), 0);  // made when first used
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(PlatformFiles, DriveCFollowsTheSettingWhenNotChosen) {
    // An empty string withdraws the choice made in SetUp, so driveC falls back to the environment
    // variable.
    machine::setDriveC("");
    const char* old = getenv("DOV_URUZA_DRIVE_C");
    // Copied because setenv may invalidate the pointer that getenv returned. The pointer itself
    // then only tells an unset variable from an empty one when restoring.
    std::string saved = old ? old : "";
    setenv("DOV_URUZA_DRIVE_C", (root + "/from_setting").c_str(), 1);
    EXPECT_EQ(machine::driveC(), root + "/from_setting");
    if (old)
        setenv("DOV_URUZA_DRIVE_C", saved.c_str(), 1);
    else
        unsetenv("DOV_URUZA_DRIVE_C");
}

TEST_F(PlatformFiles, CreateDirectoryReportsExistingAndMissingParents) {
    EXPECT_TRUE(CreateDirectoryA("c:\\derodezazevu", nullptr));
    EXPECT_FALSE(CreateDirectoryA("c:\\derodezazevu", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Only the last path component is created, so an absent parent is an error. A drive with no
    // mapping reports the same code.
    EXPECT_FALSE(CreateDirectoryA("c:\\missing\\child", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(CreateDirectoryA("q:\\anything", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    // A file of that name also makes it exist, and nothing can be opened beneath it.
    writeAll("c:\\plainfile", "x");
    EXPECT_FALSE(CreateDirectoryA("c:\\plainfile", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(fopen("c:\\plainfile\\vorizudor.log", "a"), nullptr);
}

TEST_F(PlatformFiles, CopyFileOverwritesUnlessAskedNotTo) {
    ASSERT_TRUE(CreateDirectoryA("c:\\d", nullptr));
    writeAll("c:\\d\\log", "new contents");
    // The old backup is the longer text, so a copy that failed to truncate the target would leave
    // a visible tail.
    writeAll("c:\\d\\log.1", "old backup, longer than the new contents");

    // TRUE means fail if the target exists; the backup must then be untouched. With no target, the
    // same flag lets the copy through.
    EXPECT_FALSE(CopyFileA("c:\\d\\log", "c:\\d\\log.1", TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(readAll(machine::hostPath("c:\\d\\log.1")), "old backup, longer than the new contents");

    EXPECT_TRUE(CopyFileA("c:\\d\\log", "c:\\d\\log.1", FALSE));
    EXPECT_EQ(readAll(machine::hostPath("c:\\d\\log.1")), "new contents");
    EXPECT_TRUE(CopyFileA("c:\\d\\log", "c:\\d\\fresh", TRUE));
    EXPECT_EQ(readAll(machine::hostPath("c:\\d\\fresh")), "new contents");

    // The two failures are told apart: an absent source file gives file-not-found, an absent
    // target folder gives path-not-found.
    EXPECT_FALSE(CopyFileA("c:\\d\\none", "c:\\d\\other", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(CopyFileA("c:\\d\\log", "c:\\nodir\\copy", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // Copying a file onto itself fails and keeps it whole.
    EXPECT_FALSE(CopyFileA("c:\\d\\log", "C:/d/log", FALSE));
    // Both spellings map to one host file. Opening the target for writing before noticing this
    // would empty the source.
    EXPECT_EQ(readAll(machine::hostPath("c:\\d\\log")), "new contents");
}

TEST_F(PlatformFiles, FopenOnWindowsPathsLandsInDriveC) {
    ASSERT_TRUE(CreateDirectoryA("c:\\derodezazevu", nullptr));
    writeAll("c:\\derodezazevu\\vorizudor.log", "line\n");
    // Written through the Windows path and read through the host path, which shows that both reach
    // the same file.
    EXPECT_EQ(readAll(root + "/drive_c/derodezazevu/vorizudor.log"), "line\n");
    EXPECT_EQ(fopen("c:\\derodezazevu\\absent", "r"), nullptr);
    // Must fail even in write mode: a POSIX host would accept this text as an ordinary file name
    // and create it in the working directory.
    EXPECT_EQ(fopen("e:\\somewhere", "w"), nullptr);
}

}  // namespace
