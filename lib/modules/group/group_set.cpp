#include <set>
#include <string>
#include <vector>

#include "qlib/base/raise.h"
#include "qlib/base/rewrite.h"
#include "platform/path.h"
#include "qlib/file.h"
#include "quil/account.h"
#include "quil/group.h"

namespace {

constexpr int kLockTimeout = 5;
constexpr gid_t kFirstFreeGid = 65536;
constexpr int kDescLineMax = 4096;

int FreeGid() {
    std::set<gid_t> used;
    if (QUILAccountGroupWalk([&](const struct group &entry) {
            used.insert(entry.gr_gid);
            return 0;
        }) != 0) {
        return -1;
    }
    gid_t gid = kFirstFreeGid;
    while (used.count(gid) != 0) {
        ++gid;
    }
    return static_cast<int>(gid);
}

// Every user whose primary group was `from` gets `to`.
int MovePrimaryGids(gid_t from, gid_t to) {
    qlib::FileRewrite rewrite;
    if (const int error = rewrite.Begin(platform::Resolve(kQuilPasswdFile)); error != 0) {
        QLIB_RAISE(error);
        return -1;
    }
    bool moved = false;
    const int walked = QUILAccountUserWalk([&](const struct passwd &entry) {
        QUILACCOUNTUSER user = QUILAccountUserFrom(entry);
        if (user.gid == from) {
            user.gid = to;
            moved = true;
        }
        return QUILAccountUserPut(user, rewrite.out());
    });
    if (walked != 0) {
        return -1;
    }
    if (!moved) {
        return 0;
    }
    if (const int error = rewrite.Commit(); error != 0) {
        QLIB_RAISE(error);
        return -1;
    }
    return 0;
}

// The description line follows the group's new name.
int RenameDescription(const std::string &from, const std::string &to) {
    const std::string pattern = from + ":";
    std::vector<char> line(kDescLineMax);
    if (QLIBCFileGetLine(kQuilGroupDescFile, pattern.c_str(), line.data(), kDescLineMax, QLIB_LINE_PREFIX) <= 0) {
        return 0;   // a group without a description
    }
    std::string text(line.data());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    const std::string renamed = to + text.substr(from.size());
    return QLIBCFileSetLine(kQuilGroupDescFile, pattern.c_str(), renamed.c_str(), QLIB_LINE_PREFIX) == 1 ? 0 : -1;
}

int StoreGroup(const char *szName, QUILGROUP &group) {
    QUILACCOUNTGROUP entry;
    if (QUILAccountGroupGet(szName, &entry) != 1) {
        return -1;
    }
    const int gid = group.gid == -1 ? FreeGid() : group.gid;
    if (gid < 0) {
        return -1;
    }
    const gid_t oldGid = entry.gid;
    const std::string newName = group.name.empty() ? std::string(szName) : group.name;
    if (newName != szName) {
        QUILACCOUNTGROUP existing;
        if (QUILAccountGroupGet(newName.c_str(), &existing) != 0) {
            QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);   // the new name is taken (or unreadable)
            return -1;
        }
    }
    entry.name = newName;
    entry.gid = static_cast<gid_t>(gid);
    entry.members = group.members;
    // The group's line goes last: a store cut before it leaves the group
    // where it was, and storing it again (the free gid and the free name are
    // the same, the description and the members' gids already moved)
    // completes it.
    if (newName != szName && RenameDescription(szName, newName) != 0) {
        return -1;
    }
    if (entry.gid != oldGid && MovePrimaryGids(oldGid, entry.gid) != 0) {
        return -1;
    }
    const std::string pattern = std::string(szName) + ":";
    if (QLIBCFileSetLine(kQuilGroupFile, pattern.c_str(), QUILAccountGroupLine(entry).c_str(), QLIB_LINE_PREFIX) != 1) {
        return -1;
    }
    group.gid = gid;
    return 0;
}

}  // namespace

int QUILGroupSet(const char *szName, QUILGROUP *pGroup) {
    if (QLIB_BAD_ARG(szName != nullptr, 0) || QLIB_BAD_ARG(pGroup != nullptr, 0)) {
        return -1;
    }
    if (QLIBCFileLock(QLIB_LOCK_GR | QLIB_LOCK_EX | QLIB_LOCK_NB, kLockTimeout) != 0) {
        return -1;
    }
    const int result = StoreGroup(szName, *pGroup) == 0 ? 1 : -1;
    QLIBCFileUnlock(QLIB_LOCK_GR);
    return result;
}
