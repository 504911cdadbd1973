// Deletes the job of a command from the crontab and makes crond reread it.
#include "qlib/base/raise.h"
#include "quil/crontab.h"

int QUILScheduleRemove(const char *szCmd) {
    if (szCmd == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (QUILCrontabUpdate(szCmd, nullptr, 1) != 0) {
        platform::Log(LOG_ERR, "%s(%d): fail to remove schedule to /etc/crontab", "QUILScheduleRemove", __LINE__);
        return -1;
    }
    return 0;
}
