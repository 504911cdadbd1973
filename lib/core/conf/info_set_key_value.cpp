// Sets a key of the system settings file under the settings lock.
#include <string>

#include "qlib/base/raise.h"
#include "platform/path.h"
#include "qlib/conf.h"
#include "qlib/file.h"

namespace {

constexpr unsigned kSettingsLockExclusive = QLIB_LOCK_QUILINFO | QLIB_LOCK_EX | QLIB_LOCK_NB;
constexpr int kLockTimeoutSeconds = 5;

}  // namespace

// Returns 0, or -1 when the lock, the write or the release failed.
int QLIBCINFOSetKeyValue(const char *szKey, const char *szValue) {
    if (szKey == nullptr || szValue == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string path = platform::Resolve(QLIB_INFO_FILE);
    if (QLIBCFileLock(kSettingsLockExclusive, kLockTimeoutSeconds) != 0) {
        return -1;
    }
    const int written = QLIBCFileSetKeyValue(path.c_str(), szKey, szValue, "%s=\"%s\"\n");
    const int released = QLIBCFileUnlock(QLIB_LOCK_QUILINFO);
    return written == 1 && released == 0 ? 0 : -1;
}
