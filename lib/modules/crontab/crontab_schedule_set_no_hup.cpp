// Writes a job into the crontab without reloading crond.
#include <string>

#include "crontab/crontab_internal.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "quil/crontab.h"

int QUILScheduleSetNoHup(const QUILSCHEDULE *pSchedule, int bAppend) {
    if (pSchedule == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const QUILSCHEDULE &s = *pSchedule;
    // A line that does not fit, or a command with a line break, would install
    // another command than the one asked for: refused like a bad time.
    const std::string line = quil::crontab::ValidTime(s) ? quil::crontab::FormatLine(s) : std::string();
    if (line.empty()) {
        platform::Log(LOG_ERR, "%s(%d): time or command error %d,%d,%d,%d,%.*s", "QUILScheduleSetNoHup", __LINE__,
                      s.hourFirst, s.minute, s.hourInterval, s.hourLast, static_cast<int>(sizeof s.szCmd), s.szCmd);
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (bAppend != 0) {
        if (QLIBCFileAddLine(QUIL_CRONTAB, nullptr, line.c_str(), QLIB_LINE_AFTER) != 1) {
            platform::Log(LOG_ERR, "%s (%d) Failed to add line in crontab (0x%x)", QLIB_MODULE, __LINE__,
                          QLIBCErrGet());
            return -1;
        }
        return 0;
    }
    if (QUILCrontabUpdate(s.szCmd, line.c_str(), 0) != 0) {
        platform::Log(LOG_ERR, "%s(%d): fail to set the schedule to /etc/crontab", "QUILScheduleSetNoHup", __LINE__);
        return -1;
    }
    return 0;
}
