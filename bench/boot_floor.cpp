// The floor of a boot-time run with nothing to do: the I/O that such a run
// cannot avoid, done by the smallest program that does it.
//
//   boot_floor DIR LINES
//
// writes the stage-A progress line into DIR/tmp/update.progress under an
// exclusive flock (opened "r+" or created, written at the start, flushed
// before the lock goes), appends one time-stamped line to
// DIR/var/log/quilupdate.log with fsync, and sends LINES lines to the system
// log, each also appended to DIR/var/log/messages, as the simulated appliance
// asks of every system-log line.
#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

bool WriteProgress(const std::string &root) {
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

bool AppendUpdateLog(const std::string &root) {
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

void LogLine(const std::string &root, int n) {
    char text[128];
    std::snprintf(text, sizeof text, "floor:%d system-log line %d of a boot-time run", __LINE__, n);
    syslog(LOG_ERR, "%s", text);
    if (FILE *fp = std::fopen((root + "/var/log/messages").c_str(), "a")) {
        std::fprintf(fp, "err: %s\n", text);
        std::fclose(fp);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: boot_floor DIR LINES\n");
        return 2;
    }
    const std::string root = argv[1];
    const int lines = std::atoi(argv[2]);
    if (!WriteProgress(root) || !AppendUpdateLog(root)) {
        return 1;
    }
    for (int n = 0; n < lines; ++n) {
        LogLine(root, n);
    }
    return 0;
}
