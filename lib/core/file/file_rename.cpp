/*
 * Renames between two resolved appliance paths; a null path raises QLIB_ERR_BAD_ARGUMENT and
 * returns -1.
 */
#include <cstdio>

#include "platform/path.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

// rename(2) between appliance paths.
int QLIBCFileRename(const char *szFrom, const char *szTo) {
    if (szFrom == nullptr || szTo == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    return std::rename(platform::Resolve(szFrom).c_str(), platform::Resolve(szTo).c_str());
}
