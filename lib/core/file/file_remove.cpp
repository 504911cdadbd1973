/*
 * Removes the file or empty directory at a resolved appliance path, returning what remove(3)
 * returns.
 */
#include <cstdio>

#include "platform/path.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

// remove(3) on the appliance path.
int QLIBCFileRemove(const char *szPath) {
    if (szPath == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    return std::remove(platform::Resolve(szPath).c_str());
}
