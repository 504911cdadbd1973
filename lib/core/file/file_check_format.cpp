// Is a key line format fit for the section writer?
#include <array>
#include <string_view>

#include "qlib/base/raise.h"
#include "qlib/file.h"

namespace {

// What a format must contain, in this order: the key, '=', the value and the
// end of the line.
constexpr std::array<std::string_view, 4> kRequiredParts = {"%s", "=", "%s", "\n"};

}  // namespace

int QLIBCFileCheckFormat(const char *szFormat) {
    if (szFormat == nullptr) {
        return 1;  // the default format
    }
    const std::string_view format(szFormat);
    size_t from = 0;
    for (const std::string_view part : kRequiredParts) {
        const size_t at = format.find(part, from);
        if (at == std::string_view::npos) {
            QLIB_RAISE(QLIB_ERR_WRITE_FORMAT);
            return 0;
        }
        from = at + part.size();
    }
    return 1;
}
