// The simulated machine as the benchmarks of the core start it.
#ifndef DOV_BENCH_BENCH_MACHINE_H
#define DOV_BENCH_BENCH_MACHINE_H

#include <filesystem>
#include <string>

#include "dov_uruza.h"
#include "machine.h"

// A clean machine with drive C in a temporary folder, the library's connection closed and the
// log off, as in a host that does not ask for it.
inline void freshMachine()
{
    closeDevice();
    machine::reset();
    static const std::string drive = [] {
        std::filesystem::path p = std::filesystem::temp_directory_path() / "dov_bench";
        std::filesystem::create_directories(p);
        return p.string();
    }();
    machine::setDriveC(drive);
    EnableLog(0);
}

#endif
