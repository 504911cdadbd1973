#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <string>

#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/proc.h"

namespace {

// The decimal number at the start of `text` (after blanks), or 0 when there
// is none or it is no pid.
int LeadingPid(const char *text, size_t length) {
    const char *begin = text;
    const char *end = text + length;
    while (begin != end && std::isspace(static_cast<unsigned char>(*begin))) {
        ++begin;
    }
    unsigned pid = 0;
    const auto [stop, ec] = std::from_chars(begin, end, pid);
    if (ec != std::errc() || pid > static_cast<unsigned>(INT_MAX)) {
        return 0;
    }
    return static_cast<int>(pid);
}

}  // namespace

// The pid stored in szFile ("%u\n"); 0 when the file holds no number; -1 when
// szFile is NULL (0x0D00) or cannot be opened (0x0900).
int QLIBCProcPidFileRead(const char *szFile) {
    if (szFile == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string path = platform::Resolve(szFile);
    qlib::UniqueFile file(std::fopen(path.c_str(), "re"));
    if (!file) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    char head[32];
    const size_t length = std::fread(head, 1, sizeof head, file.get());
    return LeadingPid(head, length);
}
