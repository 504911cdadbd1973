// The appliance's power-on capability.
#pragma once

namespace platform {

// Can the hardware switch the appliance on at a set time? True when the
// real-time clock offers a wake alarm: the kernel file
// "/sys/class/rtc/rtc0/wakealarm" exists (DIR/sys/... on a simulated appliance).
bool PowerOnAlarmSupported();

}  // namespace platform
