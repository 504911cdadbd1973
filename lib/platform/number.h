// Whole-text numbers for the platform's own settings files. The platform
// lies below the core library (whose string helpers hold the general
// parser), so it reads its few numbers with this one template.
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
    T value{};
    const char *end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc() || stop != end || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

}  // namespace platform
