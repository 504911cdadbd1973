// Reads the value of one key from a key-value file.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "file/file_kv_internal.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raise.h"
#include "platform/path.h"
#include "qlib/file.h"

namespace {

// The normalised value a matching line carries: the text after its first '='
// up to the newline. Nothing at all there means the line has no value.
std::optional<std::string> ValueOfLine(std::string_view line) {
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = line.substr(equals + 1);
    if (rest.ends_with('\n')) {
        rest.remove_suffix(1);
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    return qlib::kv::Normalised(rest);
}

}  // namespace

// Returns the bytes the value needs (its length plus one) and copies it into
// szValue when it fits; a NULL szValue with cbValue 0 only asks for the size.
// The first matching line decides, or with QLIB_KEY_LAST_MATCH the last one
// that carries a value. No value found: 0 and QLIB_ERR_NOT_FOUND.
int QLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, int cbValue, int flags) {
    if (szFile == nullptr || szKey == nullptr || flags < 0 || (szValue == nullptr && cbValue != 0)) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const bool want_last = (flags & QLIB_KEY_LAST_MATCH) != 0;
    std::optional<std::string> value;
    const int code = qlib::kv::ScanLines(platform::Resolve(szFile), [&](qlib::LineReader &reader) {
        if (!qlib::kv::LineMatchesKey(reader.view(), szKey)) {
            return qlib::kv::Scan::kNext;
        }
        if (std::optional<std::string> found = ValueOfLine(reader.view())) {
            value = std::move(found);
        }
        return want_last ? qlib::kv::Scan::kNext : qlib::kv::Scan::kStop;
    });
    if (code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    if (!value) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return 0;
    }
    const int needed = static_cast<int>(value->size()) + 1;
    if (szValue == nullptr) {
        return needed;
    }
    if (cbValue < needed) {
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::memcpy(szValue, value->c_str(), static_cast<size_t>(needed));
    return needed;
}
