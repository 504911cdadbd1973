// Reads the stored time zone.
#include <cstring>
#include <string>

#include "qlib/base/raise.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"
#include "quil/time.h"

// With szZone NULL and cbZone 0 only *pcbNeed is filled in.
int QUILZoneGet(char *szZone, int cbZone, int *pcbNeed) {
    if (QLIB_BAD_ARG(pcbNeed != nullptr, 0) || QLIB_BAD_ARG(szZone != nullptr || cbZone == 0, cbZone)) {
        return -1;
    }
    const qlib::KeyRead read = qlib::settings::Get("timezone");
    if (!read.found() || read.value().empty()) {
        // A lock not taken stays QLIB_ERR_LOCK; a file that cannot be read is
        // a read failure.
        if (!read.unreadable()) {
            QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        } else if (QLIBCErrGet() != QLIB_ERR_LOCK) {
            QLIB_RAISE(QLIB_ERR_READ);
        }
        return -1;
    }
    const std::string &zone = read.value();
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
