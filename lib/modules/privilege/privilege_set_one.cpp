/*
 * Sets one user's list, or removes it when pList is null, as a batch of one.
 */
#include "quil/privilege.h"

int QLIBUserPrivilegeSetOne(const char *szUser, QLIBSZLIST *pList) {
    const char *users[] = {szUser};
    QLIBSZLIST *lists[] = {pList};
    return QLIBUserPrivilegeSet(users, lists, 1);
}
