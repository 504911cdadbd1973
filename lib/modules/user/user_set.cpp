#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qlib/base/line_edits.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "qlib/str.h"
#include "quil/account.h"
#include "quil/user.h"
#include "user/user_internal.h"

namespace {

constexpr int kLockTimeout = 5;

// How many entries of the password file hold each uid.
using UidCounts = std::map<uid_t, int>;

bool CountUids(UidCounts *used) {
    return QUILAccountUserWalk([used](const struct passwd &entry) {
               ++(*used)[entry.pw_uid];
               return 0;
           }) == 0;
}

// The lowest uid above the reserved ones that no account uses.
int FreeUid(const UidCounts &used) {
    uid_t uid = quil::user::kLastReservedUid + 1;
    while (used.count(uid) != 0 || uid == quil::user::kNobodyUid) {
        ++uid;
    }
    return static_cast<int>(uid);
}

void MoveUid(UidCounts *used, uid_t from, uid_t to) {
    if (--(*used)[from] <= 0) {
        used->erase(from);
    }
    ++(*used)[to];
}

// One user's store: its new password line and, when its uid moves, its
// file-service line.
struct Store {
    size_t index;   // in the caller's arrays
    uid_t oldUid;
    int uid;
    std::optional<qlib::LineEdit> smbpasswd;
    qlib::LineEdit passwd;
};

// Plans the store of one user against the files as the stores planned
// before it leave them. false when the user cannot be stored.
bool PlanOne(const char *szName, QUILUSER &user, const UidCounts *used, const std::vector<quil::group::GidMove> &moves,
             Store *store) {
    QUILACCOUNTUSER entry;
    if (QUILAccountUserGet(szName, &entry) != 1) {
        return false;
    }
    if (user.uid == -1 && used == nullptr) {
        return false;   // the uids in use could not be read
    }
    const int uid = user.uid == -1 ? FreeUid(*used) : user.uid;
    const bool moved = static_cast<uid_t>(uid) != entry.uid;
    store->oldUid = entry.uid;
    entry.name = user.name.empty() ? std::string(szName) : user.name;
    // A user given a fresh uid becomes an ordinary user, with its home there.
    user.home = moved && user.uid == -1 ? std::string(quil::user::kHomesDir) + "/" + entry.name : user.home;
    entry.uid = static_cast<uid_t>(uid);
    entry.gid = quil::group::MovedGid(static_cast<gid_t>(user.gid), moves);
    entry.gecos = user.gecos;
    entry.dir = user.home;
    entry.shell = user.shell;
    const std::string pattern = std::string(szName) + ":";
    std::string smbLine;
    const int smbFound = moved ? quil::user::SmbpasswdMovedLine(szName, uid, &smbLine) : 0;
    if (smbFound < 0) {
        return false;
    }
    if (smbFound == 1) {
        store->smbpasswd = qlib::LineEdit{qlib::LineEdit::Kind::kSet, pattern, smbLine, QLIB_LINE_PREFIX};
    }
    store->uid = uid;
    store->passwd = {qlib::LineEdit::Kind::kSet, pattern, QUILAccountUserLine(entry), QLIB_LINE_PREFIX};
    return true;
}

// Writes the planned stores: the file-service lines of all in one rewrite,
// then the password lines in one. The password lines go last: stores cut
// before them leave the users where they were, and storing them again (the
// free uids are the same, the file-service lines already on them) completes
// them. Returns false when any store failed.
// The password lines of the users that only follow their primary group.
bool FollowingUsers(const std::vector<quil::group::GidMove> &moves, const std::vector<Store> &stores,
                    std::vector<qlib::LineEdit> *passwd) {
    if (moves.empty()) {
        return true;
    }
    std::set<std::string> stored;
    for (const Store &store : stores) {
        stored.insert(store.passwd.pattern.value_or(""));
    }
    return QUILAccountUserWalk([&](const struct passwd &entry) {
               QUILACCOUNTUSER user = QUILAccountUserFrom(entry);
               const gid_t gid = quil::group::MovedGid(user.gid, moves);
               const std::string pattern = user.name + ":";
               if (gid != user.gid && stored.count(pattern) == 0) {
                   user.gid = gid;
                   passwd->push_back({qlib::LineEdit::Kind::kSet, pattern, QUILAccountUserLine(user), QLIB_LINE_PREFIX});
               }
               return 0;
           }) == 0;
}

bool WriteStores(std::vector<Store> &stores, QUILUSER *aUsers, const std::vector<quil::group::GidMove> &moves) {
    bool ok = true;
    std::vector<qlib::LineEdit> smbpasswd;
    for (const Store &store : stores) {
        if (store.smbpasswd) {
            smbpasswd.push_back(*store.smbpasswd);
        }
    }
    const bool smbWritten =
        smbpasswd.empty() || QUILAccountFileEdit(kQuilSmbpasswdFile, smbpasswd) == 0;
    std::vector<qlib::LineEdit> passwd;
    if (!FollowingUsers(moves, stores, &passwd)) {
        return false;
    }
    const size_t following = passwd.size();
    std::vector<const Store *> written;
    for (const Store &store : stores) {
        if (store.smbpasswd && !smbWritten) {
            ok = false;
            continue;
        }
        passwd.push_back(store.passwd);
        written.push_back(&store);
    }
    if (passwd.empty()) {
        return ok;
    }
    if (QUILAccountFileEdit(kQuilPasswdFile, passwd) != 0) {
        return false;
    }
    for (size_t i = 0; i < following; ++i) {
        ok = passwd[i].result == 1 && ok;
    }
    for (size_t i = 0; i < written.size(); ++i) {
        if (passwd[following + i].result != 1) {
            ok = false;
            continue;
        }
        aUsers[written[i]->index].uid = written[i]->uid;
    }
    return ok;
}

}  // namespace

// The records are planned one after another against what the ones before
// them change (a free uid taken by one is not given to the next), then each
// file is written once.
int QUILUserSet(const QLIBSZLIST *pNames, QUILUSER *aUsers) { return quil::user::SetMany(pNames, aUsers, {}); }

namespace quil::user {

int SetMany(const QLIBSZLIST *pNames, QUILUSER *aUsers, const std::vector<quil::group::GidMove> &moves) {
    if (QLIB_BAD_ARG(pNames != nullptr, 0) || QLIB_BAD_ARG(aUsers != nullptr, 0)) {
        return -1;
    }
    if (QLIBCFileLock(QLIB_LOCK_PW | QLIB_LOCK_EX | QLIB_LOCK_NB, kLockTimeout) != 0) {
        return -1;
    }
    UidCounts used;
    const bool counted = CountUids(&used);
    bool ok = true;
    std::vector<Store> stores;
    for (int i = 0; i < pNames->nItem; ++i) {
        Store store{static_cast<size_t>(i), 0, 0, std::nullopt, {}};
        if (!PlanOne(QLIBCSzListGet(pNames, i), aUsers[i], counted ? &used : nullptr, moves, &store)) {
            ok = false;
            continue;
        }
        if (counted) {
            MoveUid(&used, store.oldUid, static_cast<uid_t>(store.uid));
        }
        stores.push_back(std::move(store));
    }
    ok = WriteStores(stores, aUsers, moves) && ok;
    QLIBCFileUnlock(QLIB_LOCK_PW);
    return ok ? 0 : -1;
}

}  // namespace quil::user
