// The system log. Every line also goes, with its priority, to
// DIR/var/log/messages when the program runs on a simulated appliance.
#pragma once

#include <syslog.h>

namespace platform {

// printf-style, with glibc's "%m" for the current errno text.
void Log(int priority, const char *format, ...) __attribute__((format(gnu_printf, 2, 3)));

}  // namespace platform
