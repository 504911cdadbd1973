// Small text helpers of the network module.
#include "network/network_internal.h"
#include "platform/path.h"
#include "qlib/base/whole_file.h"

namespace quil::network {

// Splits on spaces, tabs and newlines, with runs of them counting as one break, so empty or blank
// text gives an empty vector. For example, " a\tb \n" gives {"a", "b"}, and "a" with no separator
// after it is taken up to the end.
std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (true) {
        pos = text.find_first_not_of(" \t\n", pos);
        if (pos == std::string_view::npos) {
            return words;
        }
        const size_t end = text.find_first_of(" \t\n", pos);
        words.emplace_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (end == std::string_view::npos) {
            return words;
        }
        pos = end;
    }
}

// Gives nullopt when the resolved file cannot be read or is empty. Otherwise it gives the text
// before the first newline, or the whole content when there is none. A file starting with "\n"
// gives an empty string, not nullopt.
std::optional<std::string> FirstLine(const std::string &path) {
    std::string content;
    if (!qlib::ReadWholeFile(platform::Resolve(path), &content) || content.empty()) {
        return std::nullopt;
    }
    return content.substr(0, content.find('\n'));
}

}  // namespace quil::network
