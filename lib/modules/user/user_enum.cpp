/*
 * Appends the name of each local account (uid at least 1000, not the nobody uid, name non-empty)
 * to the caller's list and returns how many were appended, or -1.
 */
#include "qlib/base/raise.h"
#include "quil/account.h"
#include "quil/user.h"
#include "user/user_internal.h"

int QUILUserEnum(QLIBSZLIST **ppList) {
    // The list must already be allocated.
    if (QLIB_BAD_ARG(ppList != nullptr && *ppList != nullptr, 0)) {
        return -1;
    }
    int count = 0;
    const int walked = QUILAccountUserWalk([&](const struct passwd &entry) {
        if (!quil::user::IsLocalUid(entry.pw_uid) || entry.pw_name == nullptr || *entry.pw_name == '\0') {
            return 0;
        }
        if (QLIBCSzListPush(ppList, entry.pw_name) < 0) {
            return -1;
        }
        ++count;
        return 0;
    });
    return walked == 0 ? count : -1;
}
