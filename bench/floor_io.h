// The I/O that every boot-time run of the updater does, shared by the floor
// programs: the stage-A progress line written at the start of
// DIR/tmp/update.progress under an exclusive flock (opened "r+" or created,
// written at the start, flushed before the lock goes), one time-stamped line
// appended to DIR/var/log/quilupdate.log with fsync, and system-log lines,
// each also appended to DIR/var/log/messages, as the simulated appliance asks
// of every system-log line.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace floor_io {

inline bool WriteProgress(const std::string &root) {
    const std::string path = root + "/tmp/update.progress";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    char line[32];
    const int len = std::snprintf(line, sizeof line, "%c:%d:      ", 'A', 0);
    const bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0 && pwrite(fd, line, static_cast<size_t>(len), 0) == len;
    flock(fd, LOCK_UN);
    close(fd);
    return ok;
}

inline bool AppendUpdateLog(const std::string &root) {
    const std::string path = root + "/var/log/quilupdate.log";
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    char stamp[64] = {};
    const time_t now = std::time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) != nullptr) {
        std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    }
    const std::string line = std::string(stamp) + "\tStart of the update...\n";
    const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && fsync(fd) == 0;
    close(fd);
    return ok;
}

inline void LogLine(const std::string &root, int n) {
    char text[128];
    std::snprintf(text, sizeof text, "floor: system-log line %d of a boot-time run", n);
    syslog(LOG_ERR, "%s", text);
    if (FILE *fp = std::fopen((root + "/var/log/messages").c_str(), "a")) {
        std::fprintf(fp, "err: %s\n", text);
        std::fclose(fp);
    }
}

}  // namespace floor_io
