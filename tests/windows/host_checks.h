// The checks of the Windows test hosts: each failed check prints a line, and the host ends with
// the line "N passed, M failed", which is what a Wine run is judged by.
#ifndef DOV_TESTS_WINDOWS_HOST_CHECKS_H
#define DOV_TESTS_WINDOWS_HOST_CHECKS_H

#include <cstdio>
#include <string>

inline int g_passed = 0;
inline int g_failed = 0;

inline void Check(bool condition, const std::string& what)
{
    if (condition) {
        ++g_passed;
    } else {
        ++g_failed;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

// Prints the closing line; the process's exit code to go with it.
inline int ReportChecks()
{
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    std::fflush(stdout);
    return g_failed == 0 ? 0 : 1;
}

#endif
