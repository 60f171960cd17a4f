// The data channel's state back at its load values, for the suites whose pads have one.
#ifndef DOV_TESTS_CORE_DATA_CHANNEL_RESET_H
#define DOV_TESTS_CORE_DATA_CHANNEL_RESET_H

#include <cstring>

#include "data_channel.h"

namespace dov_test {

inline void ResetDataChannelState()
{
    CloseDataChannel();
    g_dataReportLength = 0;
    g_chunkLength = 32;
    std::memset(_cmdGetACK, 0, sizeof _cmdGetACK);
}

}  // namespace dov_test

#endif
