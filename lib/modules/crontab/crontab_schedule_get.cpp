// Reads the job of a command from the crontab.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/raise.h"
#include "qlib/file.h"
#include "qlib/str.h"
#include "quil/crontab.h"

namespace {

constexpr const char *kFunction = "QUILScheduleGet";

// The weekday field: "*" or a list of day numbers. A number above 7 is
// logged and skipped; 7 (Sunday again in some crons) is skipped.
int WeekdayMask(const char *field) {
    if (std::strcmp(field, "*") == 0) {
        return QUIL_SCHED_EVERY_DAY;
    }
    int mask = 0;
    std::string list(field);
    char *cursor = list.data();
    while (char *token = QLIBCStrNextToken(&cursor, ",")) {
        const int day = std::atoi(token);
        if (day > 7) {
            platform::Log(LOG_ERR, "%s(%d): wday field exceeded. : %d", kFunction, __LINE__, day);
        } else if (day >= 0 && day < 7) {
            mask |= 1 << day;
        }
    }
    return mask;
}

// The hour field: "first-last/interval" or one hour of at most two digits.
bool ParseHours(const char *field, QUILSCHEDULE &s) {
    if (std::strchr(field, '-') != nullptr && std::strchr(field, '/') != nullptr) {
        if (std::sscanf(field, "%d-%d/%d", &s.hourFirst, &s.hourLast, &s.hourInterval) != 3) {
            platform::Log(LOG_ERR, "%s(%d): hour field format error. : %s", kFunction, __LINE__, field);
            return false;
        }
    } else {
        if (std::strlen(field) > 2) {
            platform::Log(LOG_ERR, "%s(%d): hour field format error. : %s", kFunction, __LINE__, field);
            return false;
        }
        s.hourFirst = s.hourLast = std::atoi(field);
        s.hourInterval = 0;
    }
    if (s.hourFirst < 0 || s.hourFirst > 23 || s.hourLast < 0 || s.hourLast > 23) {
        platform::Log(LOG_ERR, "%s(%d): hour field exceeded. : ", kFunction, __LINE__);
        return false;
    }
    return true;
}

bool ParseLine(const char *line, QUILSCHEDULE &s) {
    char hours[QUIL_SCHED_CMD_LEN] = {};
    char wdays[QUIL_SCHED_CMD_LEN] = {};
    char command[QUIL_SCHED_CMD_LEN] = {};
    const int fields =
        std::sscanf(line, "%d %1023s %*s %*s %1023s %*s %1023s", &s.minute, hours, wdays, command);
    if (fields < 3 || hours[0] == '\0' || wdays[0] == '\0') {
        platform::Log(LOG_ERR, "%s(%d): wday or hours field from /etc/crontab is empty ", kFunction, __LINE__);
        return false;
    }
    if (!ParseHours(hours, s)) {
        return false;
    }
    s.wdayMask = WeekdayMask(wdays);
    s.nRunsPerDay = s.hourInterval == 0 ? 1 : (s.hourLast - s.hourFirst) / s.hourInterval + 1;
    std::snprintf(s.szCmd, sizeof s.szCmd, "%s", command);
    return true;
}

}  // namespace

int QUILScheduleGet(const char *szCmd, QUILSCHEDULE *pSchedule) {
    if (szCmd == nullptr || pSchedule == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    char line[QUIL_SCHED_CMD_LEN];
    const int found = QLIBCFileExist(QUIL_CRONTAB) == 1 ? QLIBCFileGetLine(QUIL_CRONTAB, szCmd, line, sizeof line, 0)
                                                        : (QLIB_RAISE(QLIB_ERR_NOT_FOUND), 0);
    if (found < 0) {
        platform::Log(LOG_ERR, "%s(%d): fail to get schedule line from /etc/crontab", kFunction, __LINE__);
        return -1;
    }
    if (found == 0) {
        return 0;
    }
    QUILSCHEDULE parsed{};
    if (!ParseLine(line, parsed)) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    *pSchedule = parsed;
    return 1;
}
