/*
 * Keeps the update log: UPDTLogWrite puts the local time and a tab before a message and passes it
 * to the error-log record for kUpdateLogFile, UPDTLogTrim clears that record once the file passes
 * the size limit, and UPDTLogOpenForChildren opens the same file for appending, refusing a link or
 * a non-regular object at the name.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/log.h"
#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/error.h"
#include "updater/common/report.h"

namespace {

// The bound is inclusive: a log of exactly 10000 bytes is kept, and one of 10001 is emptied at the
// next trim.
constexpr off_t kUpdateLogLimit = 10000;
// As the lines' own appends make it.
constexpr mode_t kUpdateLogMode = 0644;

std::string LocalTimeStamp() {
    char stamp[64] = {};
    const time_t now = std::time(nullptr);
    struct tm local {};
    // If the conversion fails, the stamp stays empty and the line starts with the tab.
    if (localtime_r(&now, &local) != nullptr) {
        std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    }
    return stamp;
}

}  // namespace

void UPDTLogWrite(const char *message) {
    if (message == nullptr) {
        return;
    }
    const std::string line = LocalTimeStamp() + "\t" + message;
    // The error record tells a caller that cares why the line is missing.
    QLIBCErrLogSet(kUpdateLogFile, line.c_str());
}

qlib::UniqueFd UPDTLogOpenForChildren() {
    const std::string path = platform::Resolve(kUpdateLogFile);
    qlib::UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kUpdateLogMode));
    struct stat st {};
    if (fd && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        fd.reset();
        errno = EINVAL;
    }
    if (!fd) {
        platform::Log(LOG_ERR, "the update log %s cannot take the programs' output: %m", kUpdateLogFile);
    }
    return fd;
}

void UPDTLogTrim() {
    const std::string path = platform::Resolve(kUpdateLogFile);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || st.st_size <= kUpdateLogLimit) {
        return;
    }
    QLIBCErrLogClear(kUpdateLogFile);
}
