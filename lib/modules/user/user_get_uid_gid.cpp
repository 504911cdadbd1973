/*
 * Gets the named user's uid and gid through QUILUserGet, which checks the name; on -1 both outputs
 * are left untouched.
 */
#include "qlib/base/raise.h"
#include "quil/user.h"

int QUILUserGetUidGid(const char *szName, int *pUid, int *pGid) {
    if (QLIB_BAD_ARG(pUid != nullptr, 0) || QLIB_BAD_ARG(pGid != nullptr, 0)) {
        return -1;
    }
    QUILUSER user;
    if (QUILUserGet(szName, &user) != 0) {
        return -1;
    }
    *pUid = user.uid;
    *pGid = user.gid;
    return 0;
}
