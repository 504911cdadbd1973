// Account files: the input is "/etc/passwd", "/etc/group", the file service's
// "smbpasswd" and "/etc/group_desc", separated by NUL bytes, then a name.
// Every entry is walked, the users and groups are listed and looked up by the
// name and by the uids and gids found, and the named user and group are
// stored with a taken and a fresh uid, and a fresh gid (which moves the user's smbpasswd line, the
// group's description and the primary gid of its users).
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qlib/list.h"
#include "quil/account.h"
#include "quil/group.h"
#include "quil/user.h"

namespace {

// The names and ids of the entries, as the walks give them.
struct Seen {
    std::vector<std::string> users;
    std::vector<std::string> groups;
    std::set<uid_t> uids;
};

Seen Walk() {
    Seen seen;
    QUILAccountUserWalk([&](const struct passwd &entry) {
        const QUILACCOUNTUSER user = QUILAccountUserFrom(entry);
        QUILAccountUserLine(user);
        seen.users.push_back(user.name);
        seen.uids.insert(user.uid);
        return seen.users.size() < 64 ? 0 : 1;
    });
    QUILAccountGroupWalk([&](const struct group &entry) {
        const QUILACCOUNTGROUP group = QUILAccountGroupFrom(entry);
        QUILAccountGroupLine(group);
        seen.groups.push_back(group.name);
        return seen.groups.size() < 64 ? 0 : 1;
    });
    return seen;
}

void Lists() {
    QLIBSZLIST *names = QLIBCSzListAlloc(64);
    if (names != nullptr) {
        QUILUserEnum(&names);
        QLIBCSzListClear(names);
        QUILGroupEnum(&names);
        QLIBCSzListFree(names);
    }
    QUILLOCALUSERINFO *head = nullptr;
    if (QUILLocalUserInfoEnum(&head) >= 0) {
        QUILLocalUserInfoFree(head);
    }
}

void LookUp(const std::string &name) {
    QUILACCOUNTUSER user;
    QUILAccountUserGet(name.c_str(), &user);
    QUILACCOUNTGROUP group;
    QUILAccountGroupGet(name.c_str(), &group);
    int uid = 0;
    int gid = 0;
    QUILUserGetUidGid(name.c_str(), &uid, &gid);
    QUILGroupGetGid(name.c_str(), &gid);
}

int StoreUser(const std::string &name, int uid) {
    QUILUSER user;
    if (QUILUserGet(name.c_str(), &user) != 0) {
        return -1;
    }
    user.uid = uid;
    QLIBSZLIST *names = QLIBCSzListAlloc(4);
    const int stored = names != nullptr && QLIBCSzListPush(&names, name.c_str()) >= 0 ? QUILUserSet(names, &user) : -1;
    QLIBCSzListFree(names);
    return stored;
}

// The named user gets the first uid seen, then a fresh one; the named group
// a fresh gid and the name with a suffix.
void Store(const std::string &name, const Seen &seen) {
    if (!seen.uids.empty()) {
        StoreUser(name, static_cast<int>(*seen.uids.begin()));
    }
    StoreUser(name, -1);
    QUILGROUP group;
    if (QUILGroupGet(name.c_str(), &group) == 0) {
        group.gid = -1;
        group.name = name + "_old";
        QUILGroupSet(name.c_str(), &group);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<std::string> parts = fuzz::SplitParts(data, size, 5);
    fuzz::WriteRootFile(kQuilPasswdFile, parts[0]);
    fuzz::WriteRootFile(kQuilGroupFile, parts[1]);
    fuzz::WriteRootFile(kQuilSmbpasswdFile, parts[2]);
    fuzz::WriteRootFile(kQuilGroupDescFile, parts[3]);
    const std::string &name = parts[4];

    const Seen seen = Walk();
    Lists();
    LookUp(name);
    for (size_t i = 0; i < seen.users.size() && i < 4; ++i) {
        LookUp(seen.users[i]);
    }
    for (size_t i = 0; i < seen.groups.size() && i < 4; ++i) {
        LookUp(seen.groups[i]);
    }
    Store(name.empty() && !seen.users.empty() ? seen.users.back() : name, seen);
    Walk();
    return 0;
}
