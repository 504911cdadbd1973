// Reads the value of one key from a key-value file, for C++ callers.
#include <strings.h>

#include <optional>
#include <string>
#include <string_view>

#include "file/file_kv_blocks.h"
#include "file/file_kv_internal.h"
#include "file/file_kv_read.h"
#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "qlib/key_value.h"

namespace qlib {

// The file is read in blocks and only the lines that hold the key's bytes
// are looked at (file_kv_blocks.h): the settings file of 20,000 lines is read
// by many steps for a key or two each.
KeyRead ReadKeyValue(const std::string &file, const std::string &key, KeyMatch match) {
    const UniqueFile in = kv::OpenForReading(platform::Resolve(file));
    if (!in) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        return KeyRead::Unreadable();
    }
    return kv::ReadKeyValueFrom(in.get(), key, match);
}

KeyRead kv::ReadKeyValueFrom(FILE *in, const std::string &key, KeyMatch match) {
    std::optional<std::string> value;
    const kv::BlockScan scan = kv::ScanWholeLines(in, [&](std::string_view lines) {
        const bool more = kv::ForEachKeyLine(lines, key.c_str(), [&](std::string_view line) {
            if (std::optional<std::string> found = kv::ValueOfLine(line)) {
                value = std::move(found);
            }
            return match != KeyMatch::kFirst;
        });
        return more ? kv::Lines::kMore : kv::Lines::kStop;
    });
    if (scan == kv::BlockScan::kReadFailed) {
        QLIB_RAISE(QLIB_ERR_READ);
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
