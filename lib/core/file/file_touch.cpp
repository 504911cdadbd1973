#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/path.h"
#include "platform/shared.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

namespace {

// A file made: readable by all, writable by its owner only.
constexpr mode_t kNewFileMode = 0644;

bool IsRegularFile(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Creates an empty file where none is. Existing content is never truncated,
// and a FIFO without a reader does not block the caller.
bool CreateEmptyFile(const std::string &path) {
    const qlib::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kNewFileMode));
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

// The same in a shared directory (platform/shared.h): never through a link,
// and an existing name is taken only when it is root's own file; anything
// else there is refused, with the reason in the system log.
bool CreateEmptySharedFile(const std::string &path) {
    const size_t slash = path.rfind('/');
    const qlib::UniqueFd dir(open(path.substr(0, slash + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        return false;
    }
    platform::SharedOpen how;
    how.flags = O_RDONLY | O_CREAT;
    how.mode = kNewFileMode;
    std::string why;
    if (!platform::OpenSharedAt(dir.get(), path.substr(slash + 1), how, &why)) {
        platform::Log(LOG_ERR, "%s:%d %s", QLIB_MODULE, __LINE__, why.c_str());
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
    if (path.find('/') != std::string::npos && platform::InSharedDirectory(path)) {
        return CreateEmptySharedFile(path) ? 0 : -1;
    }
    if (IsRegularFile(path)) {
        return 0;
    }
    if (!CreateEmptyFile(path)) {
        platform::Log(LOG_ERR, "%s:%d file exist: %s, errno=%m", QLIB_MODULE, __LINE__, szPath);
        return -1;
    }
    return 0;
}
