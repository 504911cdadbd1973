// Line forms of the FTP access lists.
#include <arpa/inet.h>
#include <strings.h>

#include <string>

#include "ftp/ftp_internal.h"
#include "qlib/str.h"

namespace quil::ftp {

namespace {

std::string Trimmed(std::string_view text) {
    std::string copy(text);
    // The returned value is used as the trimmed length; a non-positive value leaves an empty
    // string.
    const int len = QLIBCStrTrimSpace(copy.data(), nullptr);
    copy.resize(len > 0 ? static_cast<size_t>(len) : 0);
    return copy;
}

}  // namespace

std::optional<std::string> RuleAddress(std::string_view line) {
    const std::string trimmed = Trimmed(line);
    // Spaces are trimmed first, so a comment may be indented.
    if (trimmed.empty() || trimmed.front() == '#') {
        return std::nullopt;
    }
    const size_t first = trimmed.find(':');
    if (first == std::string::npos) {
        return std::nullopt;
    }
    const size_t second = trimmed.find(':', first + 1);
    return Trimmed(std::string_view(trimmed).substr(first + 1, second == std::string::npos ? std::string::npos
                                                                                            : second - first - 1));
}

bool IsIPAddress(const std::string &text) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

std::optional<std::string> ChrootEntry(std::string_view line) {
    // Only one trailing newline is removed; a carriage return or spaces stay part of the entry.
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    // Nothing is trimmed here, so only a line whose very first character is "#" counts as a
    // comment.
    if (line.empty() || line.front() == '#') {
        return std::nullopt;
    }
    return std::string(line);
}

bool ListHoldsNoCase(const QLIBSZLIST *list, std::string_view name) {
    for (int i = 0; list != nullptr && i < list->nItem; ++i) {
        const std::string_view item = QLIBCSzListGet(list, i);
        // Lengths are compared first, so strncasecmp never reads past either view and a mere
        // prefix never matches.
        if (item.size() == name.size() && strncasecmp(item.data(), name.data(), name.size()) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace quil::ftp
