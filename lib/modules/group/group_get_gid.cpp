/*
 * Gets a group's gid by name through QUILGroupGet, which is left to check szName.
 */
#include "qlib/base/raise.h"
#include "quil/group.h"

int QUILGroupGetGid(const char *szName, int *pGid) {
    if (QLIB_BAD_ARG(pGid != nullptr, 0)) {
        return -1;
    }
    QUILGROUP group;
    if (QUILGroupGet(szName, &group) != 0) {
        return -1;
    }
    *pGid = group.gid;
    return 0;
}
