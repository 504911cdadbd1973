// Sets a key of the system settings file under the settings lock.
#include "qlib/base/raise.h"
#include "qlib/conf.h"
#include "qlib/settings.h"

// Returns 0, or -1 when the lock, the write or the release failed.
int QLIBCINFOSetKeyValue(const char *szKey, const char *szValue) {
    if (szKey == nullptr || szValue == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    return qlib::settings::Set(szKey, szValue);
}
