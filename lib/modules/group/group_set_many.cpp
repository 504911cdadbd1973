// Stores many groups with one rewrite of each file they touch.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/path.h"
#include "qlib/base/line_edits.h"
#include "qlib/base/raise.h"
#include "qlib/base/rewrite.h"
#include "qlib/file.h"
#include "quil/account.h"
#include "quil/group.h"

namespace {

constexpr int kLockTimeout = 5;
constexpr gid_t kFirstFreeGid = 65536;
constexpr int kDescLineMax = 4096;

// The groups of the group file as the stores planned so far leave it: how
// many entries hold each gid, and the names.
struct GroupFile {
    std::map<gid_t, int> gids;
    std::set<std::string> names;
};

bool ReadGroupFile(GroupFile *file) {
    return QUILAccountGroupWalk([file](const struct group &entry) {
               ++file->gids[entry.gr_gid];
               file->names.insert(entry.gr_name != nullptr ? entry.gr_name : "");
               return 0;
           }) == 0;
}

gid_t FreeGid(const GroupFile &file) {
    gid_t gid = kFirstFreeGid;
    while (file.gids.count(gid) != 0) {
        ++gid;
    }
    return gid;
}

// One group's store: its description renamed, its users' primary gid moved,
// its new line.
struct Store {
    size_t index;
    gid_t oldGid;
    gid_t newGid;
    std::optional<qlib::LineEdit> description;
    qlib::LineEdit line;
    bool failed = false;
};

// The description line follows the group's new name (none: a group without
// a description). false when the description cannot be read.
bool DescriptionEdit(const std::string &from, const std::string &to, std::optional<qlib::LineEdit> *edit) {
    const std::string pattern = from + ":";
    std::vector<char> line(kDescLineMax);
    if (QLIBCFileGetLine(kQuilGroupDescFile, pattern.c_str(), line.data(), kDescLineMax, QLIB_LINE_PREFIX) <= 0) {
        return true;
    }
    std::string text(line.data());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    *edit = qlib::LineEdit{qlib::LineEdit::Kind::kSet, pattern, to + text.substr(from.size()), QLIB_LINE_PREFIX};
    return true;
}

// Plans one store against the group file as the stores before it leave it.
bool Plan(const std::string &name, const QUILGROUP &group, GroupFile *file, Store *store) {
    QUILACCOUNTGROUP entry;
    if (QUILAccountGroupGet(name.c_str(), &entry) != 1) {
        return false;
    }
    const gid_t gid = group.gid == -1 ? FreeGid(*file) : static_cast<gid_t>(group.gid);
    const std::string newName = group.name.empty() ? name : group.name;
    if (newName != name && file->names.count(newName) != 0) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);   // the new name is taken
        return false;
    }
    if (newName != name && !DescriptionEdit(name, newName, &store->description)) {
        return false;
    }
    store->oldGid = entry.gid;
    store->newGid = gid;
    entry.name = newName;
    entry.gid = gid;
    entry.members = group.members;
    store->line = {qlib::LineEdit::Kind::kSet, name + ":", QUILAccountGroupLine(entry), QLIB_LINE_PREFIX};
    if (--file->gids[store->oldGid] <= 0) {
        file->gids.erase(store->oldGid);
    }
    ++file->gids[gid];
    file->names.erase(name);
    file->names.insert(newName);
    return true;
}

// Every user whose primary group moves follows it, the moves taken in
// order; one rewrite of the password file when any user moved.
int MovePrimaryGids(const std::vector<Store *> &moving) {
    qlib::FileRewrite rewrite;
    if (const int error = rewrite.Begin(platform::Resolve(kQuilPasswdFile)); error != 0) {
        QLIB_RAISE(error);
        return -1;
    }
    std::vector<quil::group::GidMove> moves;
    for (const Store *store : moving) {
        moves.push_back({store->oldGid, store->newGid});
    }
    bool moved = false;
    const int walked = QUILAccountUserWalk([&](const struct passwd &entry) {
        QUILACCOUNTUSER user = QUILAccountUserFrom(entry);
        const gid_t gid = quil::group::MovedGid(user.gid, moves);
        moved = moved || gid != user.gid;
        user.gid = gid;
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

// The descriptions of all, then the users' gids, then the group lines: a run
// cut before the group lines leaves the groups where they were, and storing
// them again (the free gids and names are the same, the descriptions and the
// users' gids already moved) completes them.
void Write(std::vector<Store> &stores) {
    std::vector<qlib::LineEdit> descriptions;
    for (const Store &store : stores) {
        if (store.description) {
            descriptions.push_back(*store.description);
        }
    }
    const bool described = descriptions.empty() || QUILAccountFileEdit(kQuilGroupDescFile, descriptions) == 0;
    std::vector<Store *> moving;
    for (Store &store : stores) {
        store.failed = store.description && !described;
        if (!store.failed && store.newGid != store.oldGid) {
            moving.push_back(&store);
        }
    }
    if (!moving.empty() && MovePrimaryGids(moving) != 0) {
        for (Store *store : moving) {
            store->failed = true;
        }
    }
    std::vector<qlib::LineEdit> lines;
    std::vector<Store *> lined;
    for (Store &store : stores) {
        if (!store.failed) {
            lines.push_back(store.line);
            lined.push_back(&store);
        }
    }
    const bool written = lines.empty() || QUILAccountFileEdit(kQuilGroupFile, lines) == 0;
    for (size_t i = 0; i < lined.size(); ++i) {
        lined[i]->failed = !written || lines[i].result != 1;
    }
}

}  // namespace

namespace quil::group {

gid_t MovedGid(gid_t gid, const std::vector<GidMove> &moves) {
    for (const GidMove &move : moves) {
        if (gid == move.from) {
            gid = move.to;
        }
    }
    return gid;
}

int PlanGidMoves(const std::vector<std::string> &names, const std::vector<QUILGROUP> &groups,
                 std::vector<GidMove> *moves) {
    moves->clear();
    if (QLIB_BAD_ARG(groups.size() == names.size(), groups.size())) {
        return -1;
    }
    if (QLIBCFileLock(QLIB_LOCK_GR | QLIB_LOCK_EX | QLIB_LOCK_NB, kLockTimeout) != 0) {
        return -1;
    }
    GroupFile file;
    const bool read = ReadGroupFile(&file);
    for (size_t i = 0; read && i < names.size(); ++i) {
        Store store{i, 0, 0, std::nullopt, {}};
        if (Plan(names[i], groups[i], &file, &store) && store.newGid != store.oldGid) {
            moves->push_back({store.oldGid, store.newGid});
        }
    }
    QLIBCFileUnlock(QLIB_LOCK_GR);
    return read ? 0 : -1;
}

}  // namespace quil::group

int QUILGroupSetMany(const std::vector<std::string> &names, std::vector<QUILGROUP> &groups,
                     std::vector<int> *pResults) {
    std::vector<int> own;
    std::vector<int> &results = pResults != nullptr ? *pResults : own;
    results.assign(names.size(), -1);
    if (QLIB_BAD_ARG(groups.size() == names.size(), groups.size())) {
        return -1;
    }
    if (QLIBCFileLock(QLIB_LOCK_GR | QLIB_LOCK_EX | QLIB_LOCK_NB, kLockTimeout) != 0) {
        return -1;
    }
    GroupFile file;
    std::vector<Store> stores;
    if (ReadGroupFile(&file)) {
        for (size_t i = 0; i < names.size(); ++i) {
            Store store{i, 0, 0, std::nullopt, {}};
            if (Plan(names[i], groups[i], &file, &store)) {
                stores.push_back(std::move(store));
            }
        }
        Write(stores);
    }
    QLIBCFileUnlock(QLIB_LOCK_GR);
    bool all = stores.size() == names.size();
    for (const Store &store : stores) {
        if (store.failed) {
            all = false;
            continue;
        }
        groups[store.index].gid = static_cast<int>(store.newGid);
        results[store.index] = 0;
    }
    return all ? 0 : -1;
}
