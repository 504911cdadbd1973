// Reads keys of the system settings file under the shared settings lock (or
// from the bytes a WriteBehind scope keeps).
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conf/settings_internal.h"
#include "file/file_kv_read.h"
#include "qlib/base/raise.h"
#include "qlib/conf.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"

namespace qlib::settings {

namespace {

// Reads all of `keys` in one pass over the file and always answers one read per key, in the order
// given.
std::vector<KeyRead> ReadFileKeys(const std::vector<std::string> &keys) {
    // This is the answer when the lock cannot be taken or the file cannot be opened: one
    // Unreadable read per key.
    const std::vector<KeyRead> unreadable(keys.size(), KeyRead::Unreadable());
    std::vector<KeyRead> reads = ReadSettingsFile(
        keys,
        [&](FILE *in) {
            if (in == nullptr) {
                QLIB_RAISE(QLIB_ERR_OPEN);
                return unreadable;
            }
            return kv::ReadKeyValuesFrom(in, keys);
        },
        unreadable);
    // A file that is missing but that held-back changes would create reads as a file without the
    // key.
    for (KeyRead &read : reads) {
        read = OverHeldBack(std::move(read));
    }
    return reads;
}

}  // namespace

// Inside a WriteBehind scope a key that a held-back change names is answered
// from it, without the file.
KeyRead Get(const std::string &key) {
    if (std::optional<KeyRead> held = HeldBackRead(key)) {
        return *std::move(held);
    }
    // No held-back change names the key, so it is read from the kept copy or from the file under
    // the shared lock.
    return OverHeldBack(ReadSettingsFile(
        {key},
        [&key](FILE *in) {
            if (in == nullptr) {
                QLIB_RAISE(QLIB_ERR_OPEN);
                return KeyRead::Unreadable();
            }
            return kv::ReadKeyValueFrom(in, key);
        },
        KeyRead::Unreadable()));
}

std::vector<KeyRead> GetMany(const std::vector<std::string> &keys) {
    if (HeldBack() == nullptr) {
        return ReadFileKeys(keys);
    }
    std::vector<std::optional<KeyRead>> held;
    std::vector<std::string> fromFile;
    for (const std::string &key : keys) {
        held.push_back(HeldBackRead(key));
        if (!held.back()) {
            fromFile.push_back(key);
        }
    }
    // When every key has a held-back answer, the file and its lock are not touched.
    std::vector<KeyRead> read = fromFile.empty() ? std::vector<KeyRead>() : ReadFileKeys(fromFile);
    std::vector<KeyRead> reads;
    // The file's answers come in the same order as `fromFile`. For keys {A,B,C} with B held back,
    // A takes read[0], B takes its held answer and C takes read[1].
    auto next = read.begin();
    for (std::optional<KeyRead> &answer : held) {
        reads.push_back(answer ? *std::move(answer) : *next++);
    }
    return reads;
}

bool IsYes(const std::string &key, bool whenAbsent) { return KeyValueIs(Get(key), "yes", whenAbsent); }

}  // namespace qlib::settings
