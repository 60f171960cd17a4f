// The diagnostic log. Every line opens and closes the file, so the file and its backup may be
// read, moved or removed between lines; no failure ever reaches the caller.
//
// The host's threads and the Wintab thread write at the same time. Writers take turns for the
// whole append-and-rotate: a size check, copy and emptying that interleave with another writer's
// would rotate twice, overwrite a full backup with a nearly empty log and lose the lines between.
#include "log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "pad_connection.h"
#include "win32.h"

namespace {

const char kLogFolder[] = "c:\\derodezazevu";
const char kLogFile[] = "vorizudor.log";
const char kBackupFile[] = "vorizudor.log.1";
constexpr long kRotationSize = 0x100000;

std::mutex g_logLock;

void FormPath(char* path, size_t size, const char* fileName)
{
    std::snprintf(path, size, "%s\\%s", kLogFolder, fileName);
}

// The Wintab thread logs beside the host's threads, so the local time is taken with the
// re-entrant form instead of localtime's shared record.
void FormatLocalTime(char* text, size_t size)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    if (std::strftime(text, size, "%Y-%m-%d %X", &local) == 0) text[0] = '\0';
}

void AppendLine(const char* message)
{
    std::lock_guard<std::mutex> turn(g_logLock);
    if (!CreateDirectoryA(kLogFolder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return;

    char path[MAX_PATH];
    FormPath(path, sizeof path, kLogFile);
    FILE* stream = fopen(path, "a");
    if (stream == nullptr) return;

    // The append stream writes at the end of the file as it is when the line is written, so a
    // line whose writer found the file full becomes the first line of the emptied file.
    RotateLog();

    char timeText[81];
    FormatLocalTime(timeText, sizeof timeText);
    std::fprintf(stream, "%s %s", timeText, message);
    std::fclose(stream);
}

}  // namespace

void WriteLog(const char* message)
{
    if (g_logEnabled == 0) return;
    AppendLine(message);
}

void WriteLogAlways(const char* message)
{
    AppendLine(message);
}

void RotateLog()
{
    char path[MAX_PATH];
    FormPath(path, sizeof path, kLogFile);
    FILE* stream = fopen(path, "r");
    if (stream == nullptr) return;
    std::fseek(stream, 0, SEEK_END);
    const long size = std::ftell(stream);
    std::fclose(stream);
    if (size < kRotationSize) return;

    char backup[MAX_PATH];
    FormPath(backup, sizeof backup, kBackupFile);
    CopyFileA(path, backup, FALSE);
    FILE* emptied = fopen(path, "w");
    if (emptied != nullptr) std::fclose(emptied);
}
