// What the host sends the pad in a first status query.
#ifndef DOV_TESTS_CORE_STATUS_QUERY_H
#define DOV_TESTS_CORE_STATUS_QUERY_H

#include <cstdint>
#include <vector>

#include "pad.h"

namespace dov_test {

// The four host reports of a first status query, in order: maximum X, maximum Y, maximum
// pressure, encryption type.
inline std::vector<std::vector<uint8_t>> StatusQueryReports()
{
    return {emu::Pad::hostReport(0x01, 0), emu::Pad::hostReport(0x01, 1), emu::Pad::hostReport(0x08, 0),
            emu::Pad::hostReport(0x86, 0)};
}

}  // namespace dov_test

#endif
