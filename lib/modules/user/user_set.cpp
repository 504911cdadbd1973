#include <set>
#include <string>
#include <vector>

#include "qlib/base/raise.h"
#include "platform/log.h"
#include "qlib/file.h"
#include "qlib/str.h"
#include "quil/account.h"
#include "quil/user.h"
#include "user/user_internal.h"

namespace {

constexpr int kLockTimeout = 5;

// The lowest uid above the reserved ones that no account uses.
int FreeUid() {
    std::set<uid_t> used;
    if (QUILAccountUserWalk([&](const struct passwd &entry) {
            used.insert(entry.pw_uid);
            return 0;
        }) != 0) {
        return -1;
    }
    uid_t uid = quil::user::kLastReservedUid + 1;
    while (used.count(uid) != 0 || uid == quil::user::kNobodyUid) {
        ++uid;
    }
    return static_cast<int>(uid);
}

int StoreOne(const char *szName, QUILUSER &user) {
    QUILACCOUNTUSER entry;
    if (QUILAccountUserGet(szName, &entry) != 1) {
        return -1;
    }
    const int uid = user.uid == -1 ? FreeUid() : user.uid;
    if (uid < 0) {
        return -1;
    }
    const bool moved = static_cast<uid_t>(uid) != entry.uid;
    entry.name = user.name.empty() ? std::string(szName) : user.name;
    // A user given a fresh uid becomes an ordinary user, with its home there.
    user.home = moved && user.uid == -1 ? std::string(quil::user::kHomesDir) + "/" + entry.name : user.home;
    entry.uid = static_cast<uid_t>(uid);
    entry.gid = static_cast<gid_t>(user.gid);
    entry.gecos = user.gecos;
    entry.dir = user.home;
    entry.shell = user.shell;
    // The password line goes last: a store cut before it leaves the user
    // where it was, and storing it again (the free uid is the same, the
    // file-service line already on it) completes it.
    if (moved && QUILUserSmbpasswdMoveUid(szName, uid) != 0) {
        return -1;
    }
    const std::string pattern = std::string(szName) + ":";
    if (QLIBCFileSetLine(kQuilPasswdFile, pattern.c_str(), QUILAccountUserLine(entry).c_str(), QLIB_LINE_PREFIX) != 1) {
        return -1;
    }
    user.uid = uid;
    return 0;
}

}  // namespace

int QUILUserSet(const QLIBSZLIST *pNames, QUILUSER *aUsers) {
    if (QLIB_BAD_ARG(pNames != nullptr, 0) || QLIB_BAD_ARG(aUsers != nullptr, 0)) {
        return -1;
    }
    if (QLIBCFileLock(QLIB_LOCK_PW | QLIB_LOCK_EX | QLIB_LOCK_NB, kLockTimeout) != 0) {
        return -1;
    }
    int result = 0;
    for (int i = 0; i < pNames->nItem; ++i) {
        if (StoreOne(QLIBCSzListGet(pNames, i), aUsers[i]) != 0) {
            result = -1;
        }
    }
    QLIBCFileUnlock(QLIB_LOCK_PW);
    return result;
}
