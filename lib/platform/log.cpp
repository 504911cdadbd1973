/*
 * Formats each message once and hands it to syslog. When Root is not empty, it also appends the
 * message with its priority name to DIR/var/log/messages.
 */
#include "platform/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/path.h"

namespace platform {

namespace {

const char *PriorityName(int priority) {
    static constexpr const char *kNames[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
    // LOG_PRI masks off the facility, leaving 0 to 7, an index into the table.
    return kNames[LOG_PRI(priority)];
}

// Appends one line to the simulated appliance's message file.
void AppendToMessages(const std::string &root, int priority, const char *text) {
    const std::string path = root + "/var/log/messages";
    FILE *fp = std::fopen(path.c_str(), "a");
    if (fp == nullptr) {
        return;
    }
    std::string line = text;
    // Trailing newlines go, so each message takes exactly one line of the file.
    while (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    std::fprintf(fp, "%s: %s\n", PriorityName(priority), line.c_str());
    std::fclose(fp);
}

}  // namespace

void Log(int priority, const char *format, ...) {
    // Saved first so the caller sees errno unchanged after fopen and syslog.
    const int saved_errno = errno;
    char text[2048];
    va_list ap;
    va_start(ap, format);
    // Text beyond 2047 characters is cut off.
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    syslog(priority, "%s", text);
    const std::string root = Root();
    if (!root.empty()) {
        AppendToMessages(root, priority, text);
    }
    errno = saved_errno;
}

}  // namespace platform
