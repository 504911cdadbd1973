// Whole-text numbers with range checks. The platform reads its own settings
// files with it, and the core library's number parsers (qlib/str.h) rest on
// it: the platform lies below the core library.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <type_traits>

namespace platform {

// The whole of `text` as a number in `base` within [min, max]: digits (after
// a minus sign for signed types) and nothing else; nullopt otherwise.
template <typename T>
std::optional<T> WholeNumber(std::string_view text, T min, T max, int base = 10) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    if (text.empty() || base < 2 || base > 36) {
        return std::nullopt;
    }
    T value{};
    const char *end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value, base);
    if (ec != std::errc() || stop != end || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

}  // namespace platform
