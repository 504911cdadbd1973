/*
 * Makes sure a directory exists at the resolved path. A newly made one is chmod'ed to mode,
 * because mkdir's mode is masked by the umask. An existing directory is accepted with its mode
 * unchanged, and an existing non-directory gives not-directory.
 */
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/path.h"
#include "qlib/base/raise.h"
#include "quil/share.h"

int QUILShareDirPrepare(const char *szPath, mode_t mode) {
    if (QLIB_BAD_ARG(szPath != nullptr, 0)) {
        return -1;
    }
    const std::string path = platform::Resolve(szPath);
    if (mkdir(path.c_str(), mode) == 0) {
        if (chmod(path.c_str(), mode) != 0) {
            QLIB_RAISE(QLIB_ERR_WRITE);
            return -1;
        }
        return 0;
    }
    struct stat st {};
    if (errno != EEXIST || stat(path.c_str(), &st) != 0) {
        QLIB_RAISE(QLIB_ERR_WRITE);
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        QLIB_RAISE(QLIB_ERR_NOT_DIRECTORY);
        return -1;
    }
    return 0;
}
