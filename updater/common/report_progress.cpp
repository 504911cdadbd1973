#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "internal/raii.h"
#include "platform/path.h"
#include "updater/common/report.h"

namespace {

constexpr int kLockRetries = 20;
constexpr useconds_t kLockRetryPauseUs = 337;

FILE *OpenForOverwrite(const std::string &path) {
    FILE *fp = std::fopen(path.c_str(), "r+");
    return fp != nullptr ? fp : std::fopen(path.c_str(), "w");
}

bool LockExclusive(int fd, int wait) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return true;
    }
    if (wait != 1) {
        return false;
    }
    for (int retry = 0; retry < kLockRetries; ++retry) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        usleep(kLockRetryPauseUs);
    }
    return false;
}

}  // namespace

int UPDTLockedFileWrite(const char *path, const char *text, int wait) {
    qlib::UniqueFile fp(OpenForOverwrite(platform::Resolve(path)));
    if (!fp) {
        return -1;
    }
    const int fd = fileno(fp.get());
    if (!LockExclusive(fd, wait)) {
        return -2;
    }
    const size_t len = std::strlen(text);
    int result = 0;
    // The text must be in the file before the lock goes.
    if (std::fwrite(text, 1, len, fp.get()) != len || std::fflush(fp.get()) != 0) {
        result = -3;
    }
    flock(fd, LOCK_UN);
    return result;
}

void UPDTProgressSet(char stage, int value) {
    char line[32];
    std::snprintf(line, sizeof line, "%c:%d:      ", stage, value);
    UPDTLockedFileWrite(kProgressFile, line, 1);
}
