// The appliance's clock and the kernel's time zone. On a simulated appliance
// neither is the host's: the clock may be pinned by DIR/sim/clock.conf
// (now="<seconds since the epoch>"), local time is the appliance's own
// "/etc/localtime", and the kernel's time-zone offset is recorded in
// DIR/sim/kernel_tz.conf (minuteswest="<minutes>") instead of being set.
#pragma once

#include <ctime>
#include <string>

namespace platform {

// Seconds since the epoch.
time_t Now();

// The broken-down local time of `when` in the appliance's time zone.
bool LocalTime(time_t when, std::tm *pTm);

// Re-reads the time zone into the process and sets the kernel's time-zone
// offset (minutes west of UTC, no daylight-saving correction).
bool SetKernelTimeZone(int minutesWest);

// The appliance's host name; false when it cannot be read.
bool HostName(std::string *pName);

}  // namespace platform
