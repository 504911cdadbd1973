/*
 * Prints the updater's banner line: two texts stored as shifted byte values, with a year between
 * them, then a newline. Each text is shifted by its own key at compile time and shifted back one
 * character at a time as it is printed.
 */
#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "updater/facts.h"

namespace {

// The banner's texts are kept scrambled: each character is stored less k and
// restored as (stored + k) mod 256 when printed.
template <size_t N>
consteval std::array<uint32_t, N - 1> Scramble(const char (&text)[N], uint32_t k) {
    std::array<uint32_t, N - 1> stored{};
    for (size_t i = 0; i + 1 < N; ++i) {
        // Adding 256 before subtracting keeps the unsigned value from wrapping. For example, byte
        // 1 with k = 3 is stored as (1 + 256 - 3) % 256 = 254, and printed as (254 + 3) % 256 = 1.
        stored[i] = (static_cast<uint8_t>(text[i]) + 256u - k) % 256u;
    }
    return stored;
}

constexpr uint32_t kFirstKey = 1;
constexpr uint32_t kSecondKey = 3;
constexpr auto kFirstText = Scramble("QFM System Updater ", kFirstKey);
constexpr auto kSecondText = Scramble(", Quil Storage. All rights reserved.", kSecondKey);
constexpr int kYear = 2012;
// Scramble drops the literal's terminating NUL, so each array holds exactly the visible
// characters.
static_assert(kFirstText.size() == 19 && kSecondText.size() == 36);

template <size_t N>
void PrintUnscrambled(const std::array<uint32_t, N> &stored, uint32_t k) {
    // Each value must be undone with the same key it was stored with, or the printed characters
    // are shifted.
    for (const uint32_t value : stored) {
        std::putchar(static_cast<int>((value + k) % 256u));
    }
}

}  // namespace

void UPDTPrintBanner() {
    PrintUnscrambled(kFirstText, kFirstKey);
    std::printf("%d", kYear);
    PrintUnscrambled(kSecondText, kSecondKey);
    std::putchar('\n');
}
