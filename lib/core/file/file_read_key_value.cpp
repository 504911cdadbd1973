// Reads the value of one key from a key-value file, for C++ callers.
#include <strings.h>

#include <optional>
#include <string>
#include <string_view>

#include "file/file_kv_internal.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raise.h"
#include "platform/path.h"
#include "qlib/file.h"
#include "qlib/key_value.h"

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

namespace qlib {

KeyRead ReadKeyValue(const std::string &file, const std::string &key, KeyMatch match) {
    std::optional<std::string> value;
    const int code = kv::ScanLines(platform::Resolve(file), [&](LineReader &reader) {
        if (!kv::LineMatchesKey(reader.view(), key.c_str())) {
            return kv::Scan::kNext;
        }
        if (std::optional<std::string> found = ValueOfLine(reader.view())) {
            value = std::move(found);
        }
        return match == KeyMatch::kLast ? kv::Scan::kNext : kv::Scan::kStop;
    });
    if (code != 0) {
        QLIB_RAISE(code);
        return KeyRead::Unreadable();
    }
    if (!value) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return KeyRead::Absent();
    }
    return KeyRead::Found(std::move(*value));
}

bool KeyValueIs(const KeyRead &read, const char *expected, bool whenAbsent) {
    if (read.absent()) {
        return whenAbsent;
    }
    return read.found() && strcasecmp(read.value().c_str(), expected) == 0;
}

}  // namespace qlib
