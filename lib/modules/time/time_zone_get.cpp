// Reads the stored time zone.
#include <cstring>
#include <string>

#include "qlib/base/raise.h"
#include "platform/path.h"
#include "qlib/conf.h"
#include "qlib/file.h"
#include "quil/time.h"
#include "time/time_internal.h"

namespace {

// The zone name, or "" when absent; false when it cannot be read.
bool ReadZone(std::string *zone) {
    char value[256] = {};
    const int got = QLIBCFileGetKeyValue(platform::Resolve(QLIB_INFO_FILE).c_str(), "timezone", value, sizeof value, 0);
    if (got < 0) {
        return false;
    }
    *zone = got == 0 ? "" : value;
    return true;
}

}  // namespace

// With szZone NULL and cbZone 0 only *pcbNeed is filled in.
int QUILZoneGet(char *szZone, int cbZone, int *pcbNeed) {
    if (QLIB_BAD_ARG(pcbNeed != nullptr, 0) || QLIB_BAD_ARG(szZone != nullptr || cbZone == 0, cbZone)) {
        return -1;
    }
    using namespace quil::time;
    if (QLIBCFileLock(kSettingsShared, kSettingsLockSeconds) != 0) {
        QLIB_RAISE(QLIB_ERR_LOCK);
        return -1;
    }
    std::string zone;
    const bool read = ReadZone(&zone);
    if (QLIBCFileUnlock(QLIB_LOCK_QUILINFO) != 0) {
        QLIB_RAISE(QLIB_ERR_UNLOCK);
        return -1;
    }
    if (!read || zone.empty()) {
        QLIB_RAISE(read ? QLIB_ERR_NOT_FOUND : QLIB_ERR_READ);
        return -1;
    }
    *pcbNeed = static_cast<int>(zone.size()) + 1;
    if (szZone == nullptr) {
        return 0;
    }
    if (cbZone < *pcbNeed) {
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::memcpy(szZone, zone.c_str(), zone.size() + 1);
    return 0;
}
