/*
 * Unlinks the resolved path and returns unlink(2)'s result; a null path raises an error and gives
 * -1.
 */
#include <unistd.h>

#include "platform/path.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

// unlink(2) on the appliance path.
int QLIBCFileUnlink(const char *szPath) {
    if (szPath == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    return unlink(platform::Resolve(szPath).c_str());
}
