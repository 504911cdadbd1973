// Removes one key of the system settings file under the exclusive settings
// lock.
#include <string>

#include "conf/settings_internal.h"
#include "qlib/conf.h"
#include "qlib/file.h"
#include "qlib/settings.h"

namespace qlib::settings {

int Remove(const std::string &key) {
    LockHold hold(kExclusiveLock);
    if (!hold.held()) {
        return -1;
    }
    const int removed = QLIBCFileRemoveKey(QLIB_INFO_FILE, key.c_str());
    const bool released = hold.Release();
    return released ? removed : -1;
}

}  // namespace qlib::settings
