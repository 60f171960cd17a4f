// What every fuzz target shares: a simulated machine with drive C in a temporary folder, the
// library's process-wide state put back between inputs, an oracle check that stops the run
// with a message, and the log read back.
#ifndef DOV_FUZZ_SUPPORT_H
#define DOV_FUZZ_SUPPORT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// An oracle failure: libFuzzer reports the abort as a crash and keeps the input.
#define FUZZ_CHECK(condition, ...)                                                      \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "oracle failed at %s:%d: %s\n  ", __FILE__, __LINE__, \
                         #condition);                                                   \
            std::fprintf(stderr, __VA_ARGS__);                                          \
            std::fputc('\n', stderr);                                                   \
            std::abort();                                                               \
        }                                                                               \
    } while (0)

namespace dov_fuzz {

// Once per process (the targets' LLVMFuzzerInitialize): drive C in a fresh temporary folder,
// removed at exit.
void InitMachine();
// Before and after each input: no device, monitor or module attached, every concern of the
// library back at its load values, no handle held by the library.
void ResetAll();

// One input of a target that uses the machine, between two resets.
template <class Body>
int RunIsolated(const uint8_t* data, size_t size, Body body)
{
    FuzzedDataProvider input(data, size);
    ResetAll();
    body(input);
    ResetAll();
    return 0;
}

// With DOV_FUZZ_TRACE set, a line on the standard error stream: what a target did, so that a
// failing input can be followed step by step and turned into a test.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The log file's host path, its last line ("" when there is none) and its removal.
std::string LogPath();
std::string LastLogLine();
void RemoveLog();

}  // namespace dov_fuzz

#endif
