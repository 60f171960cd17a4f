// A host's reader thread as hosts write it: getPackets in a loop until it answers -1. Every
// wait here has a time limit, and a loop that does not end can be stopped by a release that the
// test gives (unplugging the pad fails a read that still waits), so the thread can always be
// joined.
#ifndef DOV_TESTS_CORE_HOST_READER_H
#define DOV_TESTS_CORE_HOST_READER_H

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "dov_uruza.h"
#include "helpers/eventually.h"

namespace dov_test {

// The host's reader thread: getPackets in a loop until it answers -1, keeping every packet
// that carried a sample.
class HostReader {
public:
    explicit HostReader(int pauseAfterNothingMs = 0)
        : pauseMs_(pauseAfterNothingMs), thread_([this] { run(); })
    {
    }
    ~HostReader() { stopAndJoin(); }

    int samples() const { return samples_.load(); }
    std::vector<PenPacket> packets()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return packets_;
    }
    bool waitForSamples(int count)
    {
        return eventually([this, count] { return samples_.load() >= count; }, 10000);
    }
    // True when the loop ended by itself within the limit.
    bool waitForEnd()
    {
        // Far above what a prompt close takes: it only keeps a broken close from hanging.
        return eventually([this] { return ended_.load(); }, 15000);
    }
    int lastResult() const { return last_.load(); }
    // Calls that handed out nothing: the one that closeDevice released, at most.
    int emptyResults() const { return empty_.load(); }
    // The way out when the loop did not end: stop it and release a read that still waits.
    void stopAndJoin(const std::function<void()>& release = nullptr)
    {
        if (!thread_.joinable()) return;
        stop_ = true;
        if (!ended_.load() && release) release();
        thread_.join();
    }

private:
    void run()
    {
        PenPacket packet{};
        int result = 0;
        while (!stop_.load() && (result = getPackets(&packet)) >= 0) {
            if (result == 0) {
                ++empty_;
                if (pauseMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
                continue;
            }
            std::lock_guard<std::mutex> guard(lock_);
            packets_.push_back(packet);
            ++samples_;
        }
        last_ = result;
        ended_ = true;
    }

    const int pauseMs_;
    std::mutex lock_;
    std::vector<PenPacket> packets_;
    std::atomic<int> samples_{0};
    std::atomic<int> last_{99};
    std::atomic<int> empty_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

}  // namespace dov_test

#endif
