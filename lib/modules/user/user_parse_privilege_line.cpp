/*
 * Splits one privilege-file line at colons: the first field is the user's name and each later
 * non-empty field a privilege, every field decoded of escaped colons first.
 */
#include <string>
#include <vector>

#include "qlib/str.h"
#include "user/user_internal.h"

namespace quil::user {

namespace {

// Decoding failure gives an empty string, so a bad name makes the whole line ignored and a bad
// privilege is dropped.
std::string Unescaped(std::string_view field) {
    const std::string escaped(field);
    std::vector<char> out(escaped.size() + 1);
    if (QLIBCStrDecodeColon(escaped.c_str(), out.data(), static_cast<int>(out.size())) < 0) {
        return std::string();
    }
    return out.data();
}

}  // namespace

std::optional<PrivilegeLine> ParsePrivilegeLine(std::string_view line) {
    // Trailing CR and LF are cut first, so "alice:a\r\n" gives the privilege "a", not "a\r".
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#') {
        return std::nullopt;
    }
    PrivilegeLine parsed;
    size_t start = 0;
    // Example: "alice:a::b" gives the name "alice" and the privileges "a" and "b"; the empty field
    // between the two colons is skipped.
    for (bool first = true;; first = false) {
        const size_t end = line.find(':', start);
        const std::string field = Unescaped(line.substr(start, end == std::string_view::npos ? end : end - start));
        if (first) {
            parsed.name = field;
        } else if (!field.empty()) {
            parsed.privileges.push_back(field);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    if (parsed.name.empty()) {
        return std::nullopt;
    }
    return parsed;
}

}  // namespace quil::user
