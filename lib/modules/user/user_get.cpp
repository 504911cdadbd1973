/*
 * Copies the named account's entry into the caller's user record; -1 on a null argument or when
 * the lookup does not return exactly 1.
 */
#include "qlib/base/raise.h"
#include "quil/account.h"
#include "quil/user.h"

int QUILUserGet(const char *szName, QUILUSER *pUser) {
    if (QLIB_BAD_ARG(szName != nullptr, 0) || QLIB_BAD_ARG(pUser != nullptr, 0)) {
        return -1;
    }
    QUILACCOUNTUSER entry;
    if (QUILAccountUserGet(szName, &entry) != 1) {
        return -1;
    }
    pUser->name = entry.name;
    pUser->uid = static_cast<int>(entry.uid);
    pUser->gid = static_cast<int>(entry.gid);
    pUser->gecos = entry.gecos;
    pUser->home = entry.dir;
    pUser->shell = entry.shell;
    return 0;
}
