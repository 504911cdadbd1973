// Removes one key of the system settings file under the exclusive settings
// lock.
#include <string>

#include "conf/settings_internal.h"
#include "qlib/conf.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "qlib/settings.h"

namespace qlib::settings {

// Inside a WriteBehind scope the remove is held back; a key that the file,
// as the held-back changes leave it, lacks answers as the file would.
int Remove(const std::string &key) {
    if (Batch *held = HeldBack(); held != nullptr) {
        const int lines = HeldBackKeyLines(key);
        if (lines > 0) {
            held->Remove(key);
        } else if (lines == 0) {
            QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        }
        return lines;
    }
    LockHold hold(kExclusiveLock);
    if (!hold.held()) {
        return -1;
    }
    const int removed = QLIBCFileRemoveKey(QLIB_INFO_FILE, key.c_str());
    const bool released = hold.Release();
    return released ? removed : -1;
}

}  // namespace qlib::settings
