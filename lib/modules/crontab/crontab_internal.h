// The crontab line of a job: what the schedule operations share.
#pragma once

#include <string>

#include "quil/crontab.h"

namespace quil::crontab {

// Is the job's time valid (weekdays, hours, interval, minute)?
bool ValidTime(const QUILSCHEDULE &schedule);

// The crontab line of a job: "%d\t%s\t*\t*\t%s\troot\t%s". Empty when the
// line would not be one job line: a command with a line break, or a line
// longer than a crontab line buffer holds.
std::string FormatLine(const QUILSCHEDULE &schedule);

}  // namespace quil::crontab
