#include <sys/stat.h>

#include <cstring>

#include "platform/path.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

// 1 when szPath is an absolute path longer than "/" that names a directory.
int QLIBCFileCheckDir(const char *szPath) {
    if (szPath == nullptr || std::strlen(szPath) <= 1 || szPath[0] != '/') {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        platform::Log(LOG_ERR, "%s:%d Parameters error. [0x%04X %s:%d]", QLIB_MODULE, __LINE__, QLIBCErrGet(),
                      QLIBCErrGetFile(), QLIBCErrGetLine());
        return 0;
    }
    struct stat st {};
    return stat(platform::Resolve(szPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}
