// A pad whose every answer comes from the fuzz input: HID collections with capabilities drawn
// from it, and a handler that draws, call by call, whether an exchange fails and what the pad
// answers. Single-threaded: the library calls the handlers on the caller's thread, so one
// input always gives the same conversation.
#ifndef DOV_FUZZ_SCRIPTED_PAD_H
#define DOV_FUZZ_SCRIPTED_PAD_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "machine.h"

namespace dov_fuzz {

// One report that went over a collection, with the tag the collection was attached with.
struct Exchanged {
    int tag;
    std::vector<uint8_t> bytes;
};

// What the pad said and was told, for the oracles: the whole feature-report buffers handed
// back, the host's output reports, and the bytes each synchronous read delivered.
struct Conversation {
    std::vector<std::vector<uint8_t>> featureReplies;
    std::vector<Exchanged> writes;
    std::vector<Exchanged> reads;
    void clear()
    {
        featureReplies.clear();
        writes.clear();
        reads.clear();
    }
};

class Script {
public:
    explicit Script(FuzzedDataProvider& input) : input_(input) {}
    FuzzedDataProvider& input() { return input_; }
    Conversation& conversation() { return conversation_; }
    // Each exchange first draws whether it fails; an exhausted input lets it succeed.
    bool fails() { return input_.ConsumeBool(); }
    // Up to length bytes of answer, as many as the input says; the rest stays zero.
    size_t fill(uint8_t* buffer, size_t length);
    // Set, the pad may be unplugged in the middle of any exchange: each call first draws
    // whether to pull it out, and then answers (the call in progress still gets its answer,
    // as a transfer already on the bus completes).
    void setUnplug(std::function<void()> unplug) { unplug_ = std::move(unplug); }
    void maybeUnplug();

private:
    FuzzedDataProvider& input_;
    Conversation conversation_;
    std::function<void()> unplug_;
};

class ScriptedCollection : public machine::HidHandler {
public:
    ScriptedCollection(std::shared_ptr<Script> script, int tag) : script_(std::move(script)), tag_(tag) {}
    bool setFeature(const uint8_t* report, size_t length) override;
    bool getFeature(uint8_t* report, size_t length) override;
    bool writeReport(const uint8_t* report, size_t length) override;
    bool readReport(uint8_t* report, size_t length, size_t* got) override;

private:
    std::shared_ptr<Script> script_;
    int tag_;
};

// A report length as a pad declares one: mostly the lengths the library knows, else any of
// 0 to 4096.
uint16_t DrawLength(FuzzedDataProvider& input);
// Vendor and product ID: a model row's, a known vendor's with any product, or anything.
void DrawIdentity(FuzzedDataProvider& input, uint16_t* vendorId, uint16_t* productId);
// A usage page: one of the pad's, 0 (the data channel's), or anything.
uint16_t DrawUsagePage(FuzzedDataProvider& input);
// A whole collection drawn from the input.
machine::HidCollection DrawCollection(FuzzedDataProvider& input);

// Attaches a collection answered by the script; tag names it in the conversation.
machine::DeviceId AttachScripted(const machine::HidCollection& collection,
                                 const std::shared_ptr<Script>& script, int tag = -1);

}  // namespace dov_fuzz

#endif
