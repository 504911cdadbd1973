/*
 * Points a service's link path at an existing directory. A new link is made under a temporary name
 * and renamed over the old path, so the path is replaced in one step. A real directory already at
 * the link path is refused, since it would be the service's data itself.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/link.h"
#include "platform/path.h"
#include "qlib/base/raise.h"
#include "quil/service.h"

int QUILServiceLinkSet(int iService, const char *szPath) {
    if (QLIB_BAD_ARG(szPath != nullptr && szPath[0] == '/', 0)) {
        return -1;
    }
    QUIL_SERVICE_CONF conf{};
    if (QUILServiceConfGet(iService, &conf) != 0) {
        return -1;
    }
    // An entry with an empty link path has nothing to point and is reported as not found.
    if (conf.szLinkPath[0] == '\0') {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return -1;
    }
    struct stat st {};
    if (stat(platform::Resolve(szPath).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return -1;
    }
    const std::string link = platform::Resolve(conf.szLinkPath);
    // lstat looks at the link itself, so an existing link to a directory passes, while a real
    // directory fails.
    if (lstat(link.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);  // the service's data itself
        return -1;
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(link).parent_path(), error);
    // The process id in the name keeps concurrent callers from sharing one temporary path. A
    // leftover from an earlier run is removed first.
    const std::string temp = std::string(conf.szLinkPath) + ".new." + std::to_string(getpid());
    unlink(platform::Resolve(temp).c_str());
    if (platform::MakeLink(szPath, temp) != 0) {
        QLIB_RAISE(QLIB_ERR_WRITE);
        return -1;
    }
    // If the rename fails the temporary link is removed, so none is left behind.
    if (rename(platform::Resolve(temp).c_str(), link.c_str()) != 0) {
        unlink(platform::Resolve(temp).c_str());
        QLIB_RAISE(QLIB_ERR_RENAME);
        return -1;
    }
    return 0;
}
