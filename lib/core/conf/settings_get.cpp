// Reads keys of the system settings file under the shared settings lock.
#include <string>
#include <vector>

#include "conf/settings_internal.h"
#include "qlib/conf.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"

namespace qlib::settings {

KeyRead Get(const std::string &key) {
    const LockHold hold(kSharedLock);
    if (!hold.held()) {
        return KeyRead::Unreadable();
    }
    return ReadKeyValue(QLIB_INFO_FILE, key);
}

std::vector<KeyRead> GetMany(const std::vector<std::string> &keys) {
    const LockHold hold(kSharedLock);
    if (!hold.held()) {
        return std::vector<KeyRead>(keys.size(), KeyRead::Unreadable());
    }
    return ReadKeyValues(QLIB_INFO_FILE, keys);
}

bool IsYes(const std::string &key, bool whenAbsent) { return KeyValueIs(Get(key), "yes", whenAbsent); }

}  // namespace qlib::settings
