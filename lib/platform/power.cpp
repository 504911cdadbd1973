/*
 * True only when the wake-alarm path, resolved for any simulated root, is a regular file.
 */
#include "platform/power.h"

#include <sys/stat.h>

#include "platform/path.h"

namespace platform {

bool PowerOnAlarmSupported() {
    struct stat st {};
    return stat(Resolve("/sys/class/rtc/rtc0/wakealarm").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace platform
