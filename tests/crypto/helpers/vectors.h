// A reader for the `key = hexvalue` vector files beside the tests.
//
// A file is a sequence of cases separated by blank lines; lines that start with '#' are
// comments, and a "# source: ..." comment names the case's origin. A comment-only block
// is not a case. Values are hex, two digits per byte; an empty value is an empty string.
//
// Every value a test looks up is marked as read, and ExpectAllRead() fails the test for
// each key of each case that was never looked up, so a vector cannot be silently skipped.
#ifndef DOV_TESTS_CRYPTO_HELPERS_VECTORS_H
#define DOV_TESTS_CRYPTO_HELPERS_VECTORS_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace dov_test {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string &hex);
std::string ToHex(const uint8_t *data, size_t len);
inline std::string ToHex(const Bytes &b) { return ToHex(b.data(), b.size()); }

class VectorCase {
public:
    // "file:line (source)", for failure messages.
    const std::string &Name() const { return name_; }
    const std::string &Source() const { return source_; }

    // Whether the case has the key; does not count as reading it.
    bool Has(const std::string &key) const { return values_.count(key) != 0; }

    // The value of key, marked as read. A missing key fails the test and yields an empty value.
    const Bytes &Get(const std::string &key) const;

    // Marks a key as read without using it (for values a test deliberately ignores).
    void Skip(const std::string &key) const;

    std::vector<std::string> Keys() const;
    std::vector<std::string> UnreadKeys() const;

private:
    friend class VectorFile;
    std::string name_;
    std::string source_;
    std::map<std::string, Bytes> values_;
    mutable std::set<std::string> read_;
};

class VectorFile {
public:
    // Loads a file; a path without '/' is taken relative to the vectors directory.
    // A missing file or a malformed line fails the test (and leaves no cases).
    explicit VectorFile(const std::string &path);

    const std::vector<VectorCase> &Cases() const { return cases_; }
    size_t size() const { return cases_.size(); }
    const VectorCase &operator[](size_t i) const { return cases_[i]; }
    std::vector<VectorCase>::const_iterator begin() const { return cases_.begin(); }
    std::vector<VectorCase>::const_iterator end() const { return cases_.end(); }

    // Adds a failure for every key of every case that was never read.
    void ExpectAllRead() const;

private:
    std::string path_;
    std::vector<VectorCase> cases_;
};

// The directory of the vector files (DOV_VECTORS_DIR at build time).
std::string VectorsDir();

}  // namespace dov_test

#endif
