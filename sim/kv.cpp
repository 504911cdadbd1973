/*
 * Wraps the platform library's key-value setter and getter, adding parent-directory creation and
 * string results.
 */
#include "sim/kv.h"

#include "qlib/file.h"
#include "sim/errors.h"
#include "sim/files.h"

namespace sim {

namespace {

constexpr const char *kQuotedFormat = "%s=\"%s\"\n";

}  // namespace

void WriteKeys(const std::string &path, const KeyValues &keys) {
    const size_t slash = path.rfind('/');
    // A path with no slash, or with only a leading one, has no parent to create.
    if (slash != std::string::npos && slash > 0) {
        MakeDirs(path.substr(0, slash));
    }
    // Each key is set by its own call, so a failure leaves the earlier keys already written.
    for (const auto &[key, value] : keys) {
        if (QLIBCFileSetKeyValue(path.c_str(), key.c_str(), value.c_str(), kQuotedFormat) < 0) {
            throw SimError("cannot set " + key + " in " + path);
        }
    }
}

std::optional<std::string> ReadKey(const std::string &path, const std::string &key) {
    const int needed = QLIBCFileGetKeyValue(path.c_str(), key.c_str(), nullptr, 0, 0);
    if (needed <= 0) {
        return std::nullopt;
    }
    std::string value(static_cast<size_t>(needed), '\0');
    if (QLIBCFileGetKeyValue(path.c_str(), key.c_str(), value.data(), needed, 0) != needed) {
        return std::nullopt;
    }
    // The size the library reports includes the string's terminator, which this drops.
    value.resize(static_cast<size_t>(needed) - 1);
    return value;
}

}  // namespace sim
