// Opens and locks a block-list file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/log.h"
#include "platform/retry.h"
#include "platform/shared.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "quil/autoblock.h"

namespace {

constexpr int kAttempts = 30;
constexpr int kOpenFlags = O_ACCMODE | O_CREAT | O_TRUNC;

// Opens the file through the shared-place open (see quil/autoblock.h): an
// object planted at the name of a file being made is removed first; one at
// the name of a file only opened is refused.
qlib::UniqueFd OpenBlockList(const std::string &file, int flags) {
    const size_t slash = file.rfind('/');
    platform::SharedOpen how;
    how.flags = flags & kOpenFlags;
    how.mode = QUIL_AUTOBLOCK_FILE_MODE;
    how.planted = (flags & O_CREAT) != 0 ? platform::Planted::kReplace : platform::Planted::kRefuse;
    std::string why;
    qlib::UniqueFd fd = slash == std::string::npos
                            ? platform::OpenShared(".", file, how, &why)
                            : platform::OpenShared(slash == 0 ? "/" : file.substr(0, slash), file.substr(slash + 1),
                                                   how, &why);
    if (!fd && errno != ENOENT) {
        platform::Log(LOG_ERR, "%s:%d %s", QLIB_MODULE, __LINE__, why.c_str());
    }
    return fd;
}

}  // namespace

// Tries again, once a second, only while the failure may pass (see
// platform/retry.h): a file system that is read-only or full, or a refused
// permission, fails the call at once.
int QUILAutoBlockFileOpen(const char *szFile, int iFlags, int iLockOp) {
    if (QLIB_BAD_ARG(szFile != nullptr, 0)) {
        return -1;
    }
    for (int attempt = 1;; ++attempt) {
        qlib::UniqueFd fd = OpenBlockList(szFile, iFlags);
        if (!fd && errno == ENOENT) {
            QLIB_RAISE(QLIB_ERR_DB_MISSING);
            return -1;
        }
        if (!fd && !platform::ErrorMayPass(errno)) {
            QLIB_RAISE(QLIB_ERR_OPEN);
            return -1;
        }
        if (fd && flock(fd.get(), iLockOp) == 0) {
            return fd.release();
        }
        if (fd && !platform::ErrorMayPass(errno)) {
            platform::Log(LOG_ERR, "%s:%d Lock [%s] failed(%m)", QLIB_MODULE, __LINE__, szFile);
            QLIB_RAISE(QLIB_ERR_LOCK);
            return -1;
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
