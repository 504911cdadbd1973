#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "internal/raii.h"
#include "internal/raise.h"
#include "platform/path.h"
#include "qlib/file.h"

namespace {

bool IsRegularFile(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Creates an empty file where none is. Existing content is never truncated,
// and a FIFO without a reader does not block the caller.
bool CreateEmptyFile(const std::string &path) {
    const qlib::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd) {
        return false;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EEXIST;
        return false;
    }
    return true;
}

}  // namespace

// Makes sure szPath is a regular file, creating it empty if needed.
int QLIBCFileTouch(const char *szPath) {
    if (szPath == nullptr) {
        platform::Log(LOG_ERR, "%s:%d Bad parameters", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string path = platform::Resolve(szPath);
    if (IsRegularFile(path)) {
        return 0;
    }
    if (!CreateEmptyFile(path)) {
        platform::Log(LOG_ERR, "%s:%d file exist: %s, errno=%m", QLIB_MODULE, __LINE__, szPath);
        return -1;
    }
    return 0;
}
