// Formats the crontab line of a job.
#include <cstring>
#include <string>

#include "crontab/crontab_internal.h"

namespace quil::crontab {

namespace {

// Gives a single hour when the interval is 0 or the range is one hour; otherwise a cron step
// range, e.g. first 2, last 20, interval 6 gives "2-20/6". With interval 0, hourLast is not
// written: first 3, last 5 gives "3".
std::string HourField(const QUILSCHEDULE &s) {
    if (s.hourInterval == 0 || s.hourFirst == s.hourLast) {
        return std::to_string(s.hourFirst);
    }
    return std::to_string(s.hourFirst) + "-" + std::to_string(s.hourLast) + "/" + std::to_string(s.hourInterval);
}

// Bit d stands for day d, and only bits 0 to 6 are tested, in rising order: a mask with bits 0, 2
// and 5 set gives "0,2,5".
std::string WeekdayField(int mask) {
    if (mask == QUIL_SCHED_EVERY_DAY) {
        return "*";
    }
    std::string field;
    for (int day = 0; day < 7; ++day) {
        if ((mask & (1 << day)) != 0) {
            field += (field.empty() ? "" : ",") + std::to_string(day);
        }
    }
    return field;
}

}  // namespace

// Needs at least one weekday bit inside QUIL_SCHED_EVERY_DAY, hours in 0..23 with first not after
// last, an interval in 0..23 and a minute in 0..59.
bool ValidTime(const QUILSCHEDULE &s) {
    return (s.wdayMask & QUIL_SCHED_EVERY_DAY) != 0 && s.hourFirst >= 0 && s.hourFirst <= 23 && s.hourLast >= 0 &&
           s.hourLast <= 23 && s.hourLast >= s.hourFirst && s.hourInterval >= 0 && s.hourInterval <= 23 &&
           s.minute >= 0 && s.minute <= 59;
}

std::string FormatLine(const QUILSCHEDULE &s) {
    const size_t cmdLength = strnlen(s.szCmd, sizeof s.szCmd);
    // A length equal to the array size means no NUL was found inside szCmd. That command, an empty
    // one, or one with a line break is refused.
    if (cmdLength == 0 || cmdLength == sizeof s.szCmd || std::strpbrk(s.szCmd, "\r\n") != nullptr) {
        return {};
    }
    // The fields are minute, hour, day of month and month as "*", weekdays, the user root, and the
    // command. Weekday bits outside QUIL_SCHED_EVERY_DAY are masked off here.
    std::string line = std::to_string(s.minute) + "\t" + HourField(s) + "\t*\t*\t" +
                       WeekdayField(s.wdayMask & QUIL_SCHED_EVERY_DAY) + "\troot\t" + s.szCmd;
    // The reader takes lines of up to QUIL_SCHED_CMD_LEN - 1 characters.
    if (line.size() >= QUIL_SCHED_CMD_LEN) {
        return {};
    }
    return line;
}

}  // namespace quil::crontab
