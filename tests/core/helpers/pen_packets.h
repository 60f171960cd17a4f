// A PenPacket as the host hands it in, so that a test can tell which fields the library wrote.
#ifndef DOV_TESTS_CORE_PEN_PACKETS_H
#define DOV_TESTS_CORE_PEN_PACKETS_H

#include <gtest/gtest.h>

#include "dov_uruza.h"

namespace dov_test {

// Values no decoded report gives: a field still holding one was not written.
constexpr int kUntouched = -4242;
constexpr int kHostButtons = 0x0B0B;  // the library never writes buttons

inline PenPacket FreshPacket()
{
    return PenPacket{kHostButtons, kUntouched, kUntouched, kUntouched};
}

inline void ExpectUntouched(const PenPacket& packet)
{
    EXPECT_EQ(packet.buttons, kHostButtons);
    EXPECT_EQ(packet.x, kUntouched);
    EXPECT_EQ(packet.y, kUntouched);
    EXPECT_EQ(packet.pressure, kUntouched);
}

}  // namespace dov_test

#endif
