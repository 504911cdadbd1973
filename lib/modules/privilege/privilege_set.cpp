// Stores users' lists. The password lock is taken exclusive, so that two
// writers never rewrite the database and its dump at once.
#include "platform/log.h"
#include "privilege/privilege_internal.h"
#include "qlib/base/raise.h"
#include "qlib/bdb.h"
#include "qlib/file.h"
#include "qlib/list.h"
#include "qlib/unicode.h"
#include "quil/privilege.h"
#include "quil/user.h"
#include "user/user_internal.h"

namespace {

// Logs the message with the current error record. The logged line number is this function's, not
// the caller's.
void LogError(const char *what) {
    platform::Log(LOG_ERR, "%s:%d %s error=[0x%04X %s:%d]", QLIB_MODULE, __LINE__, what, QLIBCErrGet(),
                  QLIBCErrGetFile(), QLIBCErrGetLine());
}

// Copies the list into a new list of the same allocation size, so that sorting never reorders the
// caller's list. The sorted copy is then stored under the user name. Failures are only logged, and
// the copy is freed on every path after it is allocated.
void StoreList(QLIBDB *db, const char *szUser, const QLIBSZLIST *pList) {
    QLIBSZLIST *copy = QLIBCSzListAlloc(pList->cbAlloc);
    if (copy == nullptr) {
        platform::Log(LOG_ERR, "%s:%d QLIBCSzListAlloc failed. key=[%s], error=[0x%04X %s:%d]", QLIB_MODULE, __LINE__,
                      szUser, QLIBCErrGet(), QLIBCErrGetFile(), QLIBCErrGetLine());
        return;
    }
    for (int i = 0; i < pList->nItem; ++i) {
        if (QLIBCSzListPush(&copy, QLIBCSzListGet(pList, i)) < 0) {
            platform::Log(LOG_ERR, "%s:%d QLIBCSzListPush failed. key=[%s], value=[%s], error=[0x%04X %s:%d]",
                          QLIB_MODULE, __LINE__, szUser, QLIBCSzListGet(pList, i), QLIBCErrGet(), QLIBCErrGetFile(),
                          QLIBCErrGetLine());
            QLIBCSzListFree(copy);
            return;
        }
    }
    QLIBCSzListSort(copy, QLIB_LIST_SORT_BYTES);
    if (QLIBCListDBSet(db, szUser, copy) != 0) {
        LogError("QLIBCListDBSet1 failed.");
    }
    QLIBCSzListFree(copy);
}

// Deletes the entry keyed by the upper-cased name. An empty upper-case result or a user the
// database does not know is logged and skipped, and a not-found result from the delete is not
// treated as an error.
void RemoveList(QLIBDB *db, const char *szUser) {
    const std::string upper = quil::user::UpperName(szUser);
    if (upper.empty()) {
        platform::Log(LOG_ERR, "%s:%d QLIBCUnicodeUTF8StrUpper failed, str=%s", QLIB_MODULE, __LINE__, szUser);
        return;
    }
    if (QUILUserDbUserExists(db, upper.c_str()) != 1) {
        platform::Log(LOG_ERR, "%s:%d User %s is not exist.", QLIB_MODULE, __LINE__, szUser);
        return;
    }
    // The key length counts the terminating NUL, so "BOB" gives 4.
    const int cbKey = static_cast<int>(upper.size()) + 1;
    if (QLIBCBdbDelete(db, upper.c_str(), cbKey) != 0 && QLIBCErrGet() != QLIB_ERR_NOT_FOUND) {
        platform::Log(LOG_ERR, "%s:%d QLIBCBdbDelete failed. quilerr=0x%04X", QLIB_MODULE, __LINE__, QLIBCErrGet());
    }
}

}  // namespace

// Applies n user and list pairs under one lock and one database session. A null list removes the
// entry, and a null or builtin user is skipped. Failures for single users are only logged. The
// result is -1 for bad arguments, a lock failure or an open failure, and otherwise whatever
// QUILUserDbDumpClose returns.
int QLIBUserPrivilegeSet(const char **apszUser, QLIBSZLIST **apList, int n) {
    if (QLIB_BAD_ARG(apszUser != nullptr, 0) || QLIB_BAD_ARG(apList != nullptr, 0) || QLIB_BAD_ARG(n >= 1, n)) {
        return -1;
    }
    if (QLIBCFileLock(QLIB_LOCK_PW | QLIB_LOCK_EX | QLIB_LOCK_NB, quil::privilege::kLockTimeout) != 0) {
        return -1;
    }
    int result = -1;
    if (QLIBDB *db = QUILUserDbOpen(); db != nullptr) {
        for (int i = 0; i < n; ++i) {
            if (apszUser[i] == nullptr || QLIBUserPrivilegeIsBuiltinUser(apszUser[i])) {
                continue;
            }
            if (apList[i] != nullptr) {
                StoreList(db, apszUser[i], apList[i]);
            } else {
                RemoveList(db, apszUser[i]);
            }
        }
        // Closing with a dump happens once, after all n users, so every change is written together
        // before the lock is released.
        result = QUILUserDbDumpClose(db);
    }
    QLIBCFileUnlock(QLIB_LOCK_PW);
    return result;
}
