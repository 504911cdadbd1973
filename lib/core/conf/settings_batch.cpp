// Applies many sets and removes to the system settings file in one rewrite
// (qlib::SetKeyValues) under one hold of the exclusive settings lock.
#include <algorithm>
#include <string>
#include <vector>

#include "conf/settings_internal.h"
#include "qlib/base/raise.h"
#include "qlib/conf.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"

namespace qlib::settings {

// A key set again keeps its place among the keys to append, as a second Set
// of an appended key leaves it where the first put it.
Batch &Batch::Set(const std::string &key, const std::string &value) {
    const auto found =
        std::find_if(changes_.begin(), changes_.end(), [&](const Change &change) { return change.key == key; });
    if (found != changes_.end() && !found->remove) {
        found->value = value;
        return *this;
    }
    // Set after Remove: the old lines go and the key is appended.
    const bool dropOld = found != changes_.end();
    Forget(key);
    changes_.push_back({key, value, false, dropOld});
    return *this;
}

Batch &Batch::Remove(const std::string &key) {
    Forget(key);
    changes_.push_back({key, {}, true, true});
    return *this;
}

void Batch::Forget(const std::string &key) {
    std::erase_if(changes_, [&](const Change &change) { return change.key == key; });
}

const Batch::Change *Batch::Find(const std::string &key) const {
    const auto found =
        std::find_if(changes_.begin(), changes_.end(), [&](const Change &change) { return change.key == key; });
    return found == changes_.end() ? nullptr : &*found;
}

bool Batch::setsKeys() const {
    return std::any_of(changes_.begin(), changes_.end(), [](const Change &change) { return !change.remove; });
}

void Batch::Take(const Batch &other) {
    for (const Change &change : other.changes_) {
        if (change.remove || change.dropOld) {
            Remove(change.key);
        }
        if (!change.remove) {
            Set(change.key, change.value);
        }
    }
}

// Inside a WriteBehind scope the changes join the held-back ones. A batch
// that only removes keys counts the lines they have, so that one of keys the
// file lacks still answers 0 with QLIB_ERR_NOT_FOUND.
int Batch::Apply() {
    if (empty()) {
        return 0;
    }
    Batch *held = HeldBack();
    if (held == nullptr) {
        return ApplyNow();
    }
    int count = 0;
    if (setsKeys()) {
        count = static_cast<int>(changes_.size());
    } else {
        for (const Change &change : changes_) {
            const int lines = HeldBackKeyLines(change.key);
            if (lines < 0) {
                return -1;
            }
            count += lines;
        }
    }
    held->Take(*this);
    changes_.clear();
    if (count == 0) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
    }
    return count;
}

int Batch::ApplyNow() {
    if (empty()) {
        return 0;
    }
    LockHold hold(kExclusiveLock);
    if (!hold.held()) {
        return -1;
    }
    const int count = SetKeyValues(QLIB_INFO_FILE, changes_, kLineFormat);
    if (!hold.Release() || count < 0) {
        return -1;
    }
    changes_.clear();
    return count;
}

}  // namespace qlib::settings
