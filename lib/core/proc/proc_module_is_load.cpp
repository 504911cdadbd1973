#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/path.h"
#include "qlib/base/raise.h"
#include "qlib/proc.h"

// 1 when the kernel module szModule is loaded ("/sys/module/<name>" is a
// directory), 0 when it is not, -1 when that path is not a directory
// (0xA000) or its status cannot be read (0x2700). A name that is empty or
// holds a slash is no module name: 0x0D00, -1.
int QLIBCProcModuleIsLoad(const char *szModule) {
    if (szModule == nullptr || *szModule == '\0' || std::strchr(szModule, '/') != nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string path = platform::Resolve(std::string("/sys/module/") + szModule);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return 0;
        }
        QLIB_RAISE(QLIB_ERR_STAT);
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        QLIB_RAISE(QLIB_ERR_NOT_DIRECTORY);
        return -1;
    }
    return 1;
}
