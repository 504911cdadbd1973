#include "qlib/base/find_bytes.h"

#include <cstdint>
#include <cstring>

namespace qlib {

namespace {

constexpr size_t kLanes = 16;
using Bytes16 = uint8_t __attribute__((vector_size(kLanes)));

Bytes16 Load(const char *at) {
    Bytes16 v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

Bytes16 Splat(char c) {
    Bytes16 v;
    for (size_t i = 0; i < kLanes; ++i) {
        v[i] = static_cast<uint8_t>(c);
    }
    return v;
}

// The needle's first byte and its last two, looked for at sixteen starting
// places at once. The end of a key tells keys with a common prefix apart
// best ("setting_00019" from "setting_00029").
struct Anchors {
    explicit Anchors(std::string_view needle)
        : first(Splat(needle.front())), last(Splat(needle.back())), beforeLast(Splat(needle[needle.size() - 2])),
          length(needle.size()) {}

    // Marks (0xFF) the lanes of the starting places from `at` on where the
    // three bytes are in place.
    Bytes16 Candidates(const char *at) const {
        return (Load(at) == first) & (Load(at + length - 1) == last) & (Load(at + length - 2) == beforeLast);
    }

    Bytes16 first;
    Bytes16 last;
    Bytes16 beforeLast;
    size_t length;
};

bool AnyMarked(Bytes16 marks) {
    uint64_t words[2];
    std::memcpy(words, &marks, sizeof words);
    return (words[0] | words[1]) != 0;
}

bool MiddleMatches(const char *start, std::string_view needle) {
    return std::memcmp(start + 1, needle.data() + 1, needle.size() - 2) == 0;
}

// The first of the marked starting places where the whole needle is; -1
// when none is.
[[gnu::noinline]] long FirstWhole(const char *at, Bytes16 marks, std::string_view needle) {
    for (size_t lane = 0; lane < kLanes; ++lane) {
        if (marks[lane] != 0 && MiddleMatches(at + lane, needle)) {
            return static_cast<long>(lane);
        }
    }
    return -1;
}

}  // namespace

size_t FindBytes(std::string_view text, std::string_view needle) {
    const size_t n = needle.size();
    if (n == 0) {
        return 0;
    }
    if (n > text.size()) {
        return std::string_view::npos;
    }
    const char *p = text.data();
    if (n == 1) {
        const void *found = std::memchr(p, needle[0], text.size());
        return found == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char *>(found) - p);
    }
    const size_t starts = text.size() - n + 1;  // places where the needle fits
    const Anchors anchors(needle);
    size_t at = 0;
    for (; at + 2 * kLanes <= starts; at += 2 * kLanes) {
        const Bytes16 low = anchors.Candidates(p + at);
        const Bytes16 high = anchors.Candidates(p + at + kLanes);
        if (!AnyMarked(low | high)) {
            continue;
        }
        if (const long lane = AnyMarked(low) ? FirstWhole(p + at, low, needle) : -1; lane >= 0) {
            return at + static_cast<size_t>(lane);
        }
        if (const long lane = FirstWhole(p + at + kLanes, high, needle); lane >= 0) {
            return at + kLanes + static_cast<size_t>(lane);
        }
    }
    for (; at < starts; ++at) {
        if (p[at] == needle.front() && p[at + n - 1] == needle.back() && MiddleMatches(p + at, needle)) {
            return at;
        }
    }
    return std::string_view::npos;
}

}  // namespace qlib
