// Is a line a section header?
#include <cstring>
#include <string_view>

#include "file/file_kv_internal.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

// A header's first character is '[' and its last character other than
// blanks is ']'. The line is read up to cbLine bytes or its NUL.
int QLIBCFileIsSectionLine(const char *szLine, int cbLine) {
    if (szLine == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return 0;
    }
    if (cbLine <= 0) {
        return 0;
    }
    const std::string_view line(szLine, strnlen(szLine, static_cast<size_t>(cbLine)));
    const std::string_view text = qlib::kv::TrimTrailingHeaderBlanks(line);
    return qlib::kv::StartsWithBracket(line) && text.size() >= 2 && text.back() == ']' ? 1 : 0;
}
