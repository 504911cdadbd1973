// Writes a job into the crontab and makes crond reread it.
#include "qlib/base/raise.h"
#include "quil/crontab.h"

int QUILScheduleSet(const QUILSCHEDULE *pSchedule, int bAppend) {
    if (pSchedule == nullptr) {
        platform::Log(LOG_ERR, "%s(%d): PQUILSCHEDULE is NULL", "QUILScheduleSet", __LINE__);
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (QUILScheduleSetNoHup(pSchedule, bAppend) != 0) {
        return -1;
    }
    QUILCrondReload();
    return 0;
}
