// Opens and locks a block-list file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "internal/raii.h"
#include "internal/raise.h"
#include "platform/path.h"
#include "quil/autoblock.h"

namespace {

constexpr int kAttempts = 30;

// Opens with mode 0666 whatever the process's umask.
int OpenWithFullMode(const std::string &path, int flags) {
    const mode_t old = umask(0);
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
    const int saved = errno;
    umask(old);
    errno = saved;
    return fd;
}

}  // namespace

int QUILAutoBlockFileOpen(const char *szFile, int iFlags, int iLockOp) {
    if (QLIB_BAD_ARG(szFile != nullptr, 0)) {
        return -1;
    }
    const std::string path = platform::Resolve(szFile);
    for (int attempt = 1;; ++attempt) {
        qlib::UniqueFd fd(OpenWithFullMode(path, iFlags));
        if (!fd && errno == ENOENT) {
            QLIB_RAISE(QLIB_ERR_DB_MISSING);
            return -1;
        }
        if (fd && flock(fd.get(), iLockOp) == 0) {
            return fd.release();
        }
        if (attempt == kAttempts) {
            platform::Log(LOG_ERR, "%s:%d Open and lock [%s] failed exceeds try count for %d(%m)", QLIB_MODULE,
                          __LINE__, szFile, kAttempts);
            QLIB_RAISE(QLIB_ERR_LOCK);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}
