// Waiting in a test for what another thread brings about, with a way out when it never does.
#ifndef DOV_TESTS_CORE_EVENTUALLY_H
#define DOV_TESTS_CORE_EVENTUALLY_H

#include <chrono>
#include <thread>

namespace dov_test {

// Polls condition until it holds; false once timeoutMs have passed without it.
template <typename Condition>
bool eventually(Condition condition, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace dov_test

#endif
