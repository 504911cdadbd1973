/*
 * Produces deterministic filler images. ImageBytes writes a readable header and then a SplitMix64
 * byte stream. ReleaseImage derives the stream's seed by FNV-1a hashing the label on top of the
 * hashed release seed, so the same model, file and release always give the same bytes.
 */
#include "sim/image.h"

#include <algorithm>

namespace sim {

namespace {

// SplitMix64: small, fast and good enough for filler bytes.
class ByteStream {
public:
    explicit ByteStream(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

private:
    uint64_t state_;
};

}  // namespace

std::string ImageBytes(std::string_view label, uint64_t length, uint64_t seed) {
    std::string bytes;
    bytes.reserve(length);
    const std::string header = "QFMSIM " + std::string(label) + "\n";
    // A length shorter than the header cuts it: length 5 yields just "QFMSI".
    bytes.append(header, 0, std::min<uint64_t>(header.size(), length));
    ByteStream stream(seed);
    while (bytes.size() < length) {
        uint64_t word = stream.Next();
        // Each word is emitted low byte first, and the last word is cut off at exactly `length`
        // bytes.
        for (int i = 0; i < 8 && bytes.size() < length; ++i, word >>= 8) {
            bytes.push_back(static_cast<char>(word & 0xFF));
        }
    }
    return bytes;
}

std::string ReleaseImage(Model model, std::string_view file, const Release &release, uint64_t length) {
    const std::string label = std::string(file) + " " + std::to_string(release.major) + "." +
                              std::to_string(release.minor) + "-" + std::to_string(release.build) + " (" +
                              std::string(ModelName(model)) + ")";
    return ImageBytes(label, length, Fnv1a(label, Fnv1a(std::to_string(release.seed))));
}

uint64_t Fnv1a(std::string_view text, uint64_t hash) {
    for (const char c : text) {
        // The cast to uint8_t keeps bytes above 0x7F from being sign-extended before the xor.
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace sim
