// Numbers read from configuration texts, with range checks: a whole text as
// a number, and the leading number of a text as atoi reads it. Neither ever
// wraps: what lies outside the caller's range is refused.
#include <cctype>
#include <climits>
#include <optional>
#include <string_view>

#include "platform/number.h"
#include "qlib/str.h"

namespace {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A magnitude and its sign as a long long; nullopt when it does not fit.
std::optional<long long> Signed(unsigned long long magnitude, bool negative) {
    constexpr auto kMaxMagnitude = static_cast<unsigned long long>(LLONG_MAX);
    if (!negative) {
        return magnitude <= kMaxMagnitude ? std::optional<long long>(static_cast<long long>(magnitude)) : std::nullopt;
    }
    if (magnitude == 0) {
        return 0;
    }
    if (magnitude - 1 > kMaxMagnitude) {
        return std::nullopt;
    }
    return -static_cast<long long>(magnitude - 1) - 1;
}

}  // namespace

namespace qlib {

std::optional<long long> ParseSignedNumber(std::string_view text, long long min, long long max, int base) {
    return platform::WholeNumber<long long>(text, min, max, base);
}

std::optional<unsigned long long> ParseUnsignedNumber(std::string_view text, unsigned long long min,
                                                      unsigned long long max, int base) {
    return platform::WholeNumber<unsigned long long>(text, min, max, base);
}

std::optional<long long> ParseLeadingSignedNumber(std::string_view text, long long min, long long max) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    size_t digitsEnd = at;
    while (digitsEnd < text.size() && IsDigit(text[digitsEnd])) {
        ++digitsEnd;
    }
    std::optional<long long> value = 0;
    if (digitsEnd > at) {
        const std::optional<unsigned long long> magnitude =
            platform::WholeNumber<unsigned long long>(text.substr(at, digitsEnd - at), 0, ULLONG_MAX);
        value = magnitude ? Signed(*magnitude, negative) : std::nullopt;
    }
    if (!value || *value < min || *value > max) {
        return std::nullopt;
    }
    return value;
}

}  // namespace qlib
