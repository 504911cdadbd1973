// Application privileges: each local user's sorted list of the applications
// and services that the user may use, kept in the user database of the user
// module (quil/user.h). The users "admin" and "guest" never have a list.
#pragma once

#include <stdio.h>

#include "qlib/list.h"

// Names of the old numeric flag word, bit by bit.
QLIBSZLIST *QLIBUserPrivilegeFromFlags(unsigned uFlags);

// The user's list (the default list when none is stored), or NULL ("admin",
// "guest", no lock, no database).
QLIBSZLIST *QLIBUserPrivilegeGet(const char *szUser);

// Stores the lists of n users (a NULL list removes the user's stored list)
// and writes the database back to "/etc/quilappprivilege.conf". 0 or -1.
int QLIBUserPrivilegeSet(const char **apszUser, QLIBSZLIST **apList, int n);
int QLIBUserPrivilegeSetOne(const char *szUser, QLIBSZLIST *pList);

// Writes "name:priv:priv...\n" with colons in the names escaped. 0 or -1.
int QLIBUserPrivilegeDumpFp(FILE *fp, const char *szUser, const QLIBSZLIST *pList);

// Whether the user is one of those that never have a stored list.
int QLIBUserPrivilegeIsBuiltinUser(const char *szUser);
