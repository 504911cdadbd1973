// A user's list. The password lock is taken exclusive: opening the user
// database may rebuild it.
#include "privilege/privilege_internal.h"
#include "qlib/base/raise.h"
#include "qlib/bdb.h"
#include "qlib/file.h"
#include "qlib/list.h"
#include "quil/privilege.h"
#include "quil/user.h"

namespace {

// Builds the list a user without a stored entry gets: the kDefaultList names, sorted bytewise.
// Returns null on allocation or push failure, freeing any partial list.
QLIBSZLIST *DefaultList() {
    QLIBSZLIST *list = QLIBCSzListAlloc(quil::privilege::kListSize);
    if (list == nullptr) {
        return nullptr;
    }
    for (const char *name : quil::privilege::kDefaultList) {
        if (QLIBCSzListPush(&list, name) < 0) {
            QLIBCSzListFree(list);
            return nullptr;
        }
    }
    QLIBCSzListSort(list, QLIB_LIST_SORT_BYTES);
    return list;
}

}  // namespace

// Returns null for a null or builtin user, when the lock is not taken, or when the database does
// not open. Otherwise the caller owns the list returned.
QLIBSZLIST *QLIBUserPrivilegeGet(const char *szUser) {
    if (QLIB_BAD_ARG(szUser != nullptr, 0) || QLIBUserPrivilegeIsBuiltinUser(szUser)) {
        return nullptr;
    }
    if (QLIBCFileLock(QLIB_LOCK_PW | QLIB_LOCK_EX | QLIB_LOCK_NB, quil::privilege::kLockTimeout) != 0) {
        return nullptr;
    }
    QLIBSZLIST *list = nullptr;
    if (QLIBDB *db = QUILUserDbOpen(); db != nullptr) {
        list = QLIBCListDBGet(db, szUser);
        // Only a not-found error falls back to the default list; any other read failure returns
        // null.
        if (list == nullptr && QLIBCErrGet() == QLIB_ERR_NOT_FOUND) {
            list = DefaultList();
        }
        QLIBCBdbClose(db);
    }
    // Released only after the database is closed, so the database is never touched outside the
    // lock.
    QLIBCFileUnlock(QLIB_LOCK_PW);
    return list;
}
