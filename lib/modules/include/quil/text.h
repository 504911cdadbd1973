// Small text helpers of the modules' settings files.
#pragma once

#ifdef __cplusplus
#include <string_view>

namespace quil {

// `text` without its leading and trailing blanks (space, tab, CR, LF).
inline std::string_view TrimBlanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace quil
#endif
