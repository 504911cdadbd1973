#include <sys/stat.h>

#include "platform/path.h"
#include "qlib/file.h"

// 1 when szPath, symbolic links followed, is a regular file; else 0.
int QLIBCFileExist(const char *szPath) {
    if (szPath == nullptr) {
        return 0;
    }
    struct stat st {};
    return stat(platform::Resolve(szPath).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}
