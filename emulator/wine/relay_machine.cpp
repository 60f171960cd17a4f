#include "relay_machine.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

std::mutex g_mutex;
std::vector<relay::AttachedCollection> g_collections;
machine::DeviceId g_nextId = 1;
relay::InputSink g_sink;

}  // namespace

namespace relay {

std::vector<AttachedCollection> attachedCollections() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_collections;
}

void setInputSink(InputSink sink) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sink = std::move(sink);
}

}  // namespace relay

namespace machine {

DeviceId attachHid(const HidCollection& collection, std::shared_ptr<HidHandler> handler) {
    std::lock_guard<std::mutex> lock(g_mutex);
    relay::AttachedCollection attached;
    attached.id = g_nextId++;
    attached.caps = collection;
    attached.handler = std::move(handler);
    g_collections.push_back(attached);
    return attached.id;
}

void unplug(DeviceId device) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_collections.erase(std::remove_if(g_collections.begin(), g_collections.end(),
                                       [device](const relay::AttachedCollection& c) { return c.id == device; }),
                        g_collections.end());
}

void deliverInput(DeviceId device, const std::vector<uint8_t>& report) {
    relay::InputSink sink;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        sink = g_sink;
    }
    if (sink) sink(device, report);
}

// The class driver keeps a read pending at all times; whether the host reads is not visible
// from here, so the relay's tests send reports when they want them read.
bool waitForPendingRead(DeviceId device, int timeoutMs) {
    (void)device;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 20)));
    return false;
}

}  // namespace machine
