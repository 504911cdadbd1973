// Does a line open a given section?
#include <cstring>
#include <string_view>

#include "file/file_kv_internal.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

// 1 when the line is exactly '[' szSection ']' followed by nothing but
// blanks (the name compared exactly), 0 when not.
int QLIBCFileMatchSection(const char *szLine, int cbLine, const char *szSection) {
    if (szLine == nullptr || szSection == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (cbLine <= 0) {
        return 0;
    }
    const std::string_view line(szLine, strnlen(szLine, static_cast<size_t>(cbLine)));
    const std::string_view header = qlib::kv::TrimTrailingHeaderBlanks(line);
    const std::string_view name(szSection);
    const bool names_it = header.size() == name.size() + 2 && header.front() == '[' && header.back() == ']' &&
                          header.substr(1, name.size()) == name;
    return names_it ? 1 : 0;
}
