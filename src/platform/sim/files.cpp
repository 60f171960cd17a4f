// Files on Windows paths: the folder that stands for drive C, CreateDirectoryA, CopyFileA and
// the C runtime's fopen on such paths.
//
// "c:\dir\file" (either slash, drive letter in any case) maps to "<drive C>/dir/file"; "." and
// ".." are resolved as Windows resolves them and never climb above the drive's root. Other
// drive letters name drives this machine does not have: their paths fail as paths on a missing
// drive do. Paths without a drive letter are host paths and pass through unchanged.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "handles.h"
#include "machine.h"

#undef fopen  // the host's own fopen, under the translation

namespace sim {
namespace {

struct DriveC {
    std::mutex lock;
    std::string chosen;   // set by machine::setDriveC; empty for the default
    std::string created;  // the folder last made sure of
};

DriveC& driveState() {
    static DriveC* d = new DriveC;
    return *d;
}

std::string defaultDriveC() {
    if (const char* setting = getenv("DOV_URUZA_DRIVE_C"); setting && *setting) return setting;
    if (const char* state = getenv("XDG_STATE_HOME"); state && *state)
        return std::string(state) + "/dov_uruza/drive_c";
    const char* home = getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/state/dov_uruza/drive_c";
}

void makeFolders(const std::string& folder) {
    for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
        mkdir(folder.substr(0, slash).c_str(), 0777);
        if (slash == std::string::npos) break;
    }
}

bool hasDriveLetter(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

// The components below the drive's root, with "." and ".." resolved.
std::vector<std::string> components(const std::string& rest) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find_first_of("\\/", start);
        if (end == std::string::npos) end = rest.size();
        std::string part = rest.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

DWORD errorOfErrno(int error, DWORD missing) {
    switch (error) {
        case ENOENT: return missing;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return ERROR_ACCESS_DENIED;
        default: return ERROR_GEN_FAILURE;
    }
}

// The host path for a call's path argument; false (with the last error) when there is none.
bool translate(LPCSTR path, std::string* host) {
    if (!path || !*path) {
        setLastError(path ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return false;
    }
    *host = machine::hostPath(path);
    if (host->empty()) {
        setLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

bool writeAll(int fd, const char* data, ssize_t length) {
    while (length > 0) {
        ssize_t written = write(fd, data, static_cast<size_t>(length));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        length -= written;
    }
    return true;
}

bool copyContents(int from, int to) {
    char chunk[65536];
    for (;;) {
        ssize_t got = read(from, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!writeAll(to, chunk, got)) return false;
    }
}

}  // namespace
}  // namespace sim

using namespace sim;

namespace machine {

void setDriveC(const std::string& hostFolder) {
    DriveC& d = driveState();
    std::lock_guard<std::mutex> guard(d.lock);
    d.chosen = hostFolder;
}

std::string driveC() {
    DriveC& d = driveState();
    std::lock_guard<std::mutex> guard(d.lock);
    std::string folder = d.chosen.empty() ? defaultDriveC() : d.chosen;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder != d.created) {
        makeFolders(folder);
        d.created = folder;
    }
    return folder;
}

std::string hostPath(const std::string& windowsPath) {
    if (!hasDriveLetter(windowsPath)) return windowsPath;
    if (windowsPath[0] != 'c' && windowsPath[0] != 'C') return std::string();
    std::string host = driveC();
    for (const std::string& part : components(windowsPath.substr(2))) host += "/" + part;
    return host;
}

}  // namespace machine

SIM_API FILE* Win32Fopen(const char* path, const char* mode) {
    if (!path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    std::string host = machine::hostPath(path);
    if (host.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    return fopen(host.c_str(), mode);
}

SIM_API BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES security) {
    (void)security;
    std::string host;
    if (!translate(pathName, &host)) return FALSE;
    if (mkdir(host.c_str(), 0777) != 0) {
        setLastError(errorOfErrno(errno, ERROR_PATH_NOT_FOUND));
        return FALSE;
    }
    return TRUE;
}

SIM_API BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists) {
    std::string from, to;
    if (!translate(existingFileName, &from) || !translate(newFileName, &to)) return FALSE;
    int source = open(from.c_str(), O_RDONLY);
    if (source < 0) {
        setLastError(errorOfErrno(errno, ERROR_FILE_NOT_FOUND));
        return FALSE;
    }
    struct stat sourceInfo, targetInfo;
    bool fail = fstat(source, &sourceInfo) != 0 || S_ISDIR(sourceInfo.st_mode);
    // Copying a file onto itself would empty it first: Windows refuses that, and so do we.
    if (!fail && stat(to.c_str(), &targetInfo) == 0 && targetInfo.st_dev == sourceInfo.st_dev &&
        targetInfo.st_ino == sourceInfo.st_ino)
        fail = true;
    if (fail) {
        close(source);
        setLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    int flags = O_WRONLY | O_CREAT | (failIfExists ? O_EXCL : O_TRUNC);
    int target = open(to.c_str(), flags, sourceInfo.st_mode & 0777);
    if (target < 0) {
        int error = errno;
        close(source);
        setLastError(error == EEXIST ? ERROR_FILE_EXISTS : errorOfErrno(error, ERROR_PATH_NOT_FOUND));
        return FALSE;
    }
    bool copied = copyContents(source, target);
    close(source);
    if (close(target) != 0) copied = false;
    if (!copied) {
        setLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}
