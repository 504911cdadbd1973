/*
 * Looks a group up by name and copies its name, gid and members into pGroup; returns -1 when an
 * argument is null or the lookup does not return 1.
 */
#include "qlib/base/raise.h"
#include "quil/account.h"
#include "quil/group.h"

int QUILGroupGet(const char *szName, QUILGROUP *pGroup) {
    if (QLIB_BAD_ARG(szName != nullptr, 0) || QLIB_BAD_ARG(pGroup != nullptr, 0)) {
        return -1;
    }
    QUILACCOUNTGROUP entry;
    if (QUILAccountGroupGet(szName, &entry) != 1) {
        return -1;
    }
    pGroup->name = entry.name;
    pGroup->gid = static_cast<int>(entry.gid);
    pGroup->members = entry.members;
    return 0;
}
