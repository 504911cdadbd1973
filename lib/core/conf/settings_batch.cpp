// Applies many sets and removes to the system settings file in one rewrite
// under one hold of the exclusive settings lock.
#include <algorithm>
#include <string>
#include <vector>

#include "conf/settings_internal.h"
#include "file/file_kv_internal.h"
#include "qlib/base/blocks.h"
#include "qlib/base/raise.h"
#include "platform/path.h"
#include "qlib/conf.h"
#include "qlib/file.h"
#include "qlib/hash.h"
#include "qlib/settings.h"

namespace {

// A hash pool large enough to start with; the hash grows as needed.
constexpr int kPoolBytes = 1024;

// Does the file have a line of any of the keys? 1, 0, or -1 when it cannot be
// read (the error is recorded).
int AnyKeyPresent(const std::vector<std::string> &keys) {
    bool present = false;
    const int code = qlib::kv::ScanLines(platform::Resolve(QLIB_INFO_FILE), [&](qlib::LineReader &reader) {
        present = std::any_of(keys.begin(), keys.end(), [&](const std::string &key) {
            return qlib::kv::LineMatchesKey(reader.view(), key.c_str());
        });
        return present ? qlib::kv::Scan::kStop : qlib::kv::Scan::kNext;
    });
    if (code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    return present ? 1 : 0;
}

}  // namespace

namespace qlib::settings {

Batch &Batch::Set(const std::string &key, const std::string &value) {
    std::erase(removes_, key);
    sets_[key] = value;
    return *this;
}

Batch &Batch::Remove(const std::string &key) {
    sets_.erase(key);
    if (std::find(removes_.begin(), removes_.end(), key) == removes_.end()) {
        removes_.push_back(key);
    }
    return *this;
}

int Batch::Apply() {
    if (empty()) {
        return 0;
    }
    LockHold hold(kExclusiveLock);
    if (!hold.held()) {
        return -1;
    }
    if (sets_.empty()) {
        const int present = AnyKeyPresent(removes_);
        if (present <= 0) {
            const bool released = hold.Release();
            if (present == 0 && released) {
                removes_.clear();
                QLIB_RAISE(QLIB_ERR_NOT_FOUND);
                return 0;
            }
            return -1;
        }
    }
    HashBlock set(QLIBCSzHashAlloc(kPoolBytes));
    HashBlock remove(QLIBCSzHashAlloc(kPoolBytes));
    if (!set || !remove) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    }
    for (const auto &[key, value] : sets_) {
        if (QLIBCSzHashSetValue(set.address(), key.c_str(), value.c_str()) < 0) {
            return -1;
        }
    }
    for (const std::string &key : removes_) {
        if (QLIBCSzHashSetValue(remove.address(), key.c_str(), "") < 0) {
            return -1;
        }
    }
    const int count = QLIBCFileSetKeys(QLIB_INFO_FILE, set.get(), remove.get(), kLineFormat);
    if (!hold.Release() || count < 0) {
        return -1;
    }
    sets_.clear();
    removes_.clear();
    return count;
}

}  // namespace qlib::settings
