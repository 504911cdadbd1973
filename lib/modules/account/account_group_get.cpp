/*
 * Finds a group by name in the group file and fills a QUILACCOUNTGROUP: the walk stops at the
 * first entry whose gr_name matches szName exactly, and QUILAccountGroupFrom copies that entry's
 * fields.
 */
#include "account/account_internal.h"
#include "qlib/base/raise.h"
#include "quil/account.h"

QUILACCOUNTGROUP QUILAccountGroupFrom(const struct group &entry) {
    QUILACCOUNTGROUP group;
    // Null string fields become empty strings, and a null gr_mem gives no members.
    group.name = entry.gr_name != nullptr ? entry.gr_name : "";
    group.passwd = entry.gr_passwd != nullptr ? entry.gr_passwd : "";
    group.gid = entry.gr_gid;
    for (char **member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
        group.members.emplace_back(*member);
    }
    return group;
}

int QUILAccountGroupGet(const char *szName, QUILACCOUNTGROUP *pGroup) {
    if (QLIB_BAD_ARG(szName != nullptr, 0) || QLIB_BAD_ARG(pGroup != nullptr, 0)) {
        return -1;
    }
    return quil::account::FindByName<struct group>(QUILAccountGroupWalk, &group::gr_name, szName,
                                                     QUILAccountGroupFrom, pGroup);
}
