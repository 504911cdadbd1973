// Reads the value of one key from a key-value file, for C++ callers.
#include <strings.h>

#include <optional>
#include <string>
#include <string_view>

#include "file/file_kv_internal.h"
#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "qlib/key_value.h"

namespace qlib {

KeyRead ReadKeyValue(const std::string &file, const std::string &key, KeyMatch match) {
    std::optional<std::string> value;
    const int code = kv::ScanLines(platform::Resolve(file), [&](LineReader &reader) {
        if (!kv::LineMatchesKey(reader.view(), key.c_str())) {
            return kv::Scan::kNext;
        }
        if (std::optional<std::string> found = kv::ValueOfLine(reader.view())) {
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
