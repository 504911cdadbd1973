// Reads the job of a command from the crontab.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "qlib/str.h"
#include "quil/crontab.h"

namespace {

constexpr const char *kFunction = "QUILScheduleGet";
constexpr int kLastMinute = 59;

// The weekday field: "*" or a list of day numbers. A number above 7 is
// logged and skipped; 7 (Sunday again in some crons) is skipped.
int WeekdayMask(const char *field) {
    // Any other text is read as a comma list. Negative numbers are skipped without a log, and a
    // token with no leading number is logged.
    if (std::strcmp(field, "*") == 0) {
        return QUIL_SCHED_EVERY_DAY;
    }
    int mask = 0;
    std::string list(field);
    char *cursor = list.data();
    // Tokens are split on commas, so "1,3,9" sets bits 1 and 3 and logs 9.
    while (char *token = QLIBCStrNextToken(&cursor, ",")) {
        // Read as atoi reads it; a number beyond an int is no day either.
        const std::optional<int> day = qlib::ParseLeadingNumber<int>(token);
        if (!day || *day > 7) {
            platform::Log(LOG_ERR, "%s(%d): wday field exceeded. : %s", kFunction, __LINE__, token);
        } else if (*day >= 0 && *day < 7) {
            mask |= 1 << *day;
        }
    }
    return mask;
}

// "first-last/interval", three whole decimal numbers of an int each.
bool ParseHourRange(std::string_view field, QUILSCHEDULE &s) {
    // The slash is searched from the dash on, so "8-20/4" splits into "8", "20" and "4". A slash
    // that appears only before the dash fails.
    const size_t dash = field.find('-');
    const size_t slash = field.find('/', dash == std::string_view::npos ? 0 : dash);
    if (dash == std::string_view::npos || slash == std::string_view::npos) {
        return false;
    }
    const std::optional<int> first = qlib::ParseNumber<int>(field.substr(0, dash));
    const std::optional<int> last = qlib::ParseNumber<int>(field.substr(dash + 1, slash - dash - 1));
    const std::optional<int> interval = qlib::ParseNumber<int>(field.substr(slash + 1));
    if (!first || !last || !interval) {
        return false;
    }
    s.hourFirst = *first;
    s.hourLast = *last;
    s.hourInterval = *interval;
    return true;
}

// The hour field: "first-last/interval" or one hour of at most two digits.
bool ParseHours(const char *field, QUILSCHEDULE &s) {
    // Only a field holding both '-' and '/' is a range. "8-20" goes to the single-hour branch and
    // fails the length test.
    if (std::strchr(field, '-') != nullptr && std::strchr(field, '/') != nullptr) {
        if (!ParseHourRange(field, s)) {
            platform::Log(LOG_ERR, "%s(%d): hour field format error. : %s", kFunction, __LINE__, field);
            return false;
        }
    } else {
        if (std::strlen(field) > 2) {
            platform::Log(LOG_ERR, "%s(%d): hour field format error. : %s", kFunction, __LINE__, field);
            return false;
        }
        // A field with no leading number reads as hour 0.
        s.hourFirst = s.hourLast = qlib::ParseLeadingNumber<int>(field).value_or(0);  // two digits at most
        s.hourInterval = 0;
    }
    // Both branches end here. Only the hours are range-checked; the interval is not.
    if (s.hourFirst < 0 || s.hourFirst > 23 || s.hourLast < 0 || s.hourLast > 23) {
        platform::Log(LOG_ERR, "%s(%d): hour field exceeded. : ", kFunction, __LINE__);
        return false;
    }
    return true;
}

bool ParseLine(const char *line, QUILSCHEDULE &s) {
    char minute[QUIL_SCHED_CMD_LEN] = {};
    char hours[QUIL_SCHED_CMD_LEN] = {};
    char wdays[QUIL_SCHED_CMD_LEN] = {};
    char command[QUIL_SCHED_CMD_LEN] = {};
    // The %*s fields skip day of month, month and user. %s stops at whitespace, so only the first
    // word of the command is kept.
    const int fields =
        std::sscanf(line, "%1023s %1023s %*s %*s %1023s %*s %1023s", minute, hours, wdays, command);
    // Three fields are enough; a line with no command leaves command empty, and szCmd becomes "".
    if (fields < 3 || hours[0] == '\0' || wdays[0] == '\0') {
        platform::Log(LOG_ERR, "%s(%d): wday or hours field from /etc/crontab is empty ", kFunction, __LINE__);
        return false;
    }
    // The minute must be a number from 0 to 59.
    const std::optional<int> minuteNumber = qlib::ParseNumber<int>(minute, 0, kLastMinute);
    if (!minuteNumber) {
        platform::Log(LOG_ERR, "%s(%d): minute field format error. : %s", kFunction, __LINE__, minute);
        return false;
    }
    s.minute = *minuteNumber;
    if (!ParseHours(hours, s)) {
        return false;
    }
    s.wdayMask = WeekdayMask(wdays);
    // For example, 8-20/4 runs (20-8)/4+1 = 4 times, at 8, 12, 16 and 20. Interval 0 means one
    // run.
    s.nRunsPerDay = s.hourInterval == 0 ? 1 : (s.hourLast - s.hourFirst) / s.hourInterval + 1;
    // snprintf cuts the command to the size of szCmd.
    std::snprintf(s.szCmd, sizeof s.szCmd, "%s", command);
    return true;
}

}  // namespace

// Returns 1 with *pSchedule filled, 0 when no line holds szCmd or the crontab is missing, and -1
// on error. The line is parsed into a local first, so *pSchedule changes only on success.
int QUILScheduleGet(const char *szCmd, QUILSCHEDULE *pSchedule) {
    if (szCmd == nullptr || pSchedule == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    char line[QUIL_SCHED_CMD_LEN];
    // A missing crontab raises QLIB_ERR_NOT_FOUND but still reads as "no job", returning 0.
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
