// Reads the time-server settings.
#include <strings.h>

#include <cstring>
#include <string>

#include "qlib/base/raise.h"
#include "platform/path.h"
#include "qlib/conf.h"
#include "qlib/file.h"
#include "quil/time.h"
#include "time/time_internal.h"

namespace {

// Copies a key's value into a field; an absent key leaves it empty.
bool ReadText(const std::string &file, const char *key, char *field, int size) {
    const int got = QLIBCFileGetKeyValue(file.c_str(), key, field, size, 0);
    if (got <= 0) {
        field[0] = '\0';
    }
    return got >= 0;
}

bool ReadSwitch(const std::string &file, const char *key, int *field) {
    char value[16] = {};
    const bool read = ReadText(file, key, value, sizeof value) || QLIBCErrGet() == QLIB_ERR_BUFFER_TOO_SMALL;
    *field = strcasecmp(value, "yes") == 0 ? 1 : 0;
    return read;
}

}  // namespace

int QUILNtpGet(QUILNTP *pNtp) {
    if (QLIB_BAD_ARG(pNtp != nullptr, 0)) {
        return -1;
    }
    using namespace quil::time;
    if (QLIBCFileLock(kSettingsExclusive, kSettingsLockSeconds) != 0) {
        QLIB_RAISE(QLIB_ERR_LOCK);
        return -1;
    }
    std::memset(pNtp, 0, sizeof *pNtp);
    const std::string file = platform::Resolve(QLIB_INFO_FILE);
    const bool read = ReadSwitch(file, "run_ntp_client", &pNtp->client) &&
                      ReadText(file, "ntpdate_period", pNtp->period, sizeof pNtp->period) &&
                      ReadText(file, "ntpdate_server", pNtp->server, sizeof pNtp->server) &&
                      ReadText(file, "ntpdate_server_backup", pNtp->serverBackup, sizeof pNtp->serverBackup) &&
                      ReadSwitch(file, "run_ntp_server", &pNtp->ntpServer);
    if (QLIBCFileUnlock(QLIB_LOCK_QUILINFO) != 0) {
        QLIB_RAISE(QLIB_ERR_UNLOCK);
        return -1;
    }
    return read ? 1 : -1;
}
