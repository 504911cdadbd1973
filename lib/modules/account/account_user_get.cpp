/*
 * Finds a user by name in the password file and fills a QUILACCOUNTUSER: the walk stops at the
 * first entry whose pw_name matches szName exactly, then QUILAccountUserFrom copies that entry's
 * fields.
 */
#include "account/account_internal.h"
#include "qlib/base/raise.h"
#include "quil/account.h"

QUILACCOUNTUSER QUILAccountUserFrom(const struct passwd &entry) {
    QUILACCOUNTUSER user;
    // Each null string field of the entry becomes an empty string.
    user.name = entry.pw_name != nullptr ? entry.pw_name : "";
    user.passwd = entry.pw_passwd != nullptr ? entry.pw_passwd : "";
    user.uid = entry.pw_uid;
    user.gid = entry.pw_gid;
    user.gecos = entry.pw_gecos != nullptr ? entry.pw_gecos : "";
    user.dir = entry.pw_dir != nullptr ? entry.pw_dir : "";
    user.shell = entry.pw_shell != nullptr ? entry.pw_shell : "";
    return user;
}

int QUILAccountUserGet(const char *szName, QUILACCOUNTUSER *pUser) {
    if (QLIB_BAD_ARG(szName != nullptr, 0) || QLIB_BAD_ARG(pUser != nullptr, 0)) {
        return -1;
    }
    return quil::account::FindByName<struct passwd>(QUILAccountUserWalk, &passwd::pw_name, szName,
                                                     QUILAccountUserFrom, pUser);
}
