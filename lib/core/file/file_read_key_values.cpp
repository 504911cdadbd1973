// Reads the values of many keys from a key-value file in one pass.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "file/file_kv_internal.h"
#include "file/file_kv_read.h"
#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/key_value.h"

namespace qlib {

std::vector<KeyRead> ReadKeyValues(const std::string &file, const std::vector<std::string> &keys, KeyMatch match) {
    const UniqueFile in = kv::OpenForReading(platform::Resolve(file));
    if (!in) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        // When the file cannot be opened, every requested key, duplicates included, gets
        // Unreadable, so the result always has one entry per entry of keys.
        return std::vector<KeyRead>(keys.size(), KeyRead::Unreadable());
    }
    return kv::ReadKeyValuesFrom(in.get(), keys, match);
}

std::vector<KeyRead> kv::ReadKeyValuesFrom(FILE *in, const std::vector<std::string> &keys, KeyMatch match) {
    // Each distinct key once; the same key asked twice gets the same answer.
    std::unordered_map<std::string, size_t> slot;
    for (const std::string &key : keys) {
        // The argument slot.size() is read before the insert, so keys {"a","b","a"} map a→0 and
        // b→1, and the second "a" keeps slot 0.
        slot.emplace(key, slot.size());
    }
    std::vector<std::optional<std::string>> values(slot.size());
    std::vector<bool> decided(slot.size(), false);
    // Only kFirst decides a key, so with any other match the whole file is read and the last
    // usable line of each key wins.
    size_t open = slot.size();
    const int code = kv::ScanLines(in, [&](LineReader &reader) {
        if (open == 0) {
            return kv::Scan::kStop;
        }
        const std::optional<std::string> key = kv::KeyOfLine(reader.view());
        const auto found = key ? slot.find(*key) : slot.end();
        if (found == slot.end() || decided[found->second]) {
            return kv::Scan::kNext;
        }
        // A line of the key whose value cannot be taken keeps any earlier value; under kFirst it
        // still decides the key, which then reads as Absent.
        if (std::optional<std::string> value = kv::ValueOfLine(reader.view())) {
            values[found->second] = std::move(value);
        }
        if (match == KeyMatch::kFirst) {
            decided[found->second] = true;
            --open;
        }
        return kv::Scan::kNext;
    });
    std::vector<KeyRead> reads;
    reads.reserve(keys.size());
    // A scan failure discards every value already found and reports each key as Unreadable.
    if (code != 0) {
        QLIB_RAISE(code);
        reads.assign(keys.size(), KeyRead::Unreadable());
        return reads;
    }
    for (const std::string &key : keys) {
        std::optional<std::string> &value = values[slot.at(key)];
        reads.push_back(value ? KeyRead::Found(*value) : KeyRead::Absent());
    }
    return reads;
}

}  // namespace qlib
