/*
 * Walks the group file's entries with fgetgrent_r, handing each to visit.
 */
#include "account/account_internal.h"
#include "quil/account.h"

int QUILAccountGroupWalk(const QUILAccountGroupVisitor &visit) {
    return quil::account::WalkEntries<struct group>(kQuilGroupFile, fgetgrent_r, visit);
}
