/*
 * Walks the password file's entries with fgetpwent_r, handing each to visit.
 */
#include "account/account_internal.h"
#include "quil/account.h"

int QUILAccountUserWalk(const QUILAccountUserVisitor &visit) {
    return quil::account::WalkEntries<struct passwd>(kQuilPasswdFile, fgetpwent_r, visit);
}
