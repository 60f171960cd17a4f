/*
 * Turns vector text into cases and tracks which of their values a test has looked up. The
 * VectorFile constructor trims each line and gathers pairs into one open case, which a blank line
 * or the end of the file stores. Lookups through the const cases mark keys in a read set inside
 * each case, and ExpectAllRead reports what is left, so it must run after the test's lookups.
 * Parse errors become test failures, not exceptions, and parsing goes on with the next line.
 */
#include "helpers/vectors.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

#ifndef DOV_VECTORS_DIR
// The fallback is a relative path, so it resolves against the directory the tests are started in.
#define DOV_VECTORS_DIR "tests/vectors"
#endif

namespace dov_test {

namespace {

std::string Trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// On false, out keeps the bytes before the bad pair: "4a0G" leaves 4A. An odd length leaves it
// empty.
bool ParseHex(const std::string &hex, Bytes *out)
{
    out->clear();
    if (hex.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out->push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

}  // namespace

Bytes FromHex(const std::string &hex)
{
    Bytes out;
    if (!ParseHex(hex, &out))
        ADD_FAILURE() << "bad hex string: " << hex;
    return out;
}

std::string ToHex(const uint8_t *data, size_t len)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(2 * len);
    for (size_t i = 0; i < len; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}

std::string VectorsDir() { return DOV_VECTORS_DIR; }

const Bytes &VectorCase::Get(const std::string &key) const
{
    static const Bytes empty;
    auto it = values_.find(key);
    if (it == values_.end()) {
        ADD_FAILURE() << name_ << ": no key '" << key << "'";
        return empty;
    }
    // The set belongs to this object, so a lookup on a copy of the case does not count for the
    // file's own case.
    read_.insert(key);
    return it->second;
}

void VectorCase::Skip(const std::string &key) const
{
    // An unknown key is ignored here, without the failure that Get reports.
    if (values_.count(key))
        read_.insert(key);
}

std::vector<std::string> VectorCase::Keys() const
{
    std::vector<std::string> keys;
    for (const auto &kv : values_)
        keys.push_back(kv.first);
    return keys;
}

std::vector<std::string> VectorCase::UnreadKeys() const
{
    std::vector<std::string> keys;
    for (const auto &kv : values_)
        if (!read_.count(kv.first))
            keys.push_back(kv.first);
    return keys;
}

VectorFile::VectorFile(const std::string &path)
    : path_(path.find('/') == std::string::npos ? VectorsDir() + "/" + path : path)
{
    std::ifstream in(path_);
    if (!in) {
        ADD_FAILURE() << "cannot open vector file " << path_;
        return;
    }

    VectorCase current;
    bool open = false;
    std::string pending_source;
    int lineno = 0;
    std::string line;

    // With no case open this only resets, so several blank lines in a row add no empty cases.
    auto close_case = [&]() {
        if (open)
            cases_.push_back(current);
        current = VectorCase();
        open = false;
    };

    while (std::getline(in, line)) {
        ++lineno;
        std::string t = Trim(line);
        if (t.empty()) {
            close_case();
            // A source comment therefore reaches only the block it stands in.
            pending_source.clear();
            continue;
        }
        if (t[0] == '#') {
            std::string body = Trim(t.substr(1));
            if (body.rfind("source:", 0) == 0)
                pending_source = Trim(body.substr(7));
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            ADD_FAILURE() << path_ << ":" << lineno << ": no '=' in line: " << t;
            continue;
        }
        std::string key = Trim(t.substr(0, eq));
        std::string value = Trim(t.substr(eq + 1));
        if (!open) {
            open = true;
            current.source_ = pending_source;
            // The name carries the line of the case's first key, not that of a comment above it.
            current.name_ = path_ + ":" + std::to_string(lineno) +
                            (pending_source.empty() ? "" : " (" + pending_source + ")");
        }
        Bytes bytes;
        if (!ParseHex(value, &bytes))
            ADD_FAILURE() << path_ << ":" << lineno << ": bad hex value for '" << key << "'";
        if (current.values_.count(key))
            ADD_FAILURE() << path_ << ":" << lineno << ": key '" << key << "' repeated in a case";
        // For a repeated key the last value wins, after the failure above.
        current.values_[key] = bytes;
    }
    // Stores the last case when the file does not end in a blank line.
    close_case();
}

void VectorFile::ExpectAllRead() const
{
    for (const auto &c : cases_)
        for (const auto &key : c.UnreadKeys())
            ADD_FAILURE() << c.Name() << ": key '" << key << "' was never read";
}

}  // namespace dov_test
