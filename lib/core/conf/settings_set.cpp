// Sets one key of the system settings file under the exclusive settings lock.
#include <string>

#include "conf/settings_internal.h"
#include "qlib/conf.h"
#include "qlib/file.h"
#include "qlib/settings.h"

namespace qlib::settings {

// Inside a WriteBehind scope the set is held back.
int Set(const std::string &key, const std::string &value) {
    if (Batch *held = HeldBack(); held != nullptr) {
        held->Set(key, value);
        return 0;
    }
    LockHold hold(kExclusiveLock);
    if (!hold.held()) {
        return -1;
    }
    const int written = QLIBCFileSetKeyValue(QLIB_INFO_FILE, key.c_str(), value.c_str(), kLineFormat);
    const bool released = hold.Release();
    return written == 1 && released ? 0 : -1;
}

}  // namespace qlib::settings
