// Accounts and groups: service accounts that new releases expect, the
// administrators group, reserved ids, the file modes of the password files
// and the file service's administrators.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raii.h"
#include "qlib/base/regular_file.h"
#include "qlib/base/rewrite.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/list.h"
#include "quil/account.h"
#include "quil/eventlog.h"
#include "quil/group.h"
#include "quil/user.h"
#include "updater/common/log.h"
#include "updater/upgrade/accounts.h"
#include "updater/upgrade/accounts_internal.h"

namespace {

constexpr int kGroupLineMax = 1024;
constexpr char kAdminsGroup[] = "administrators";
constexpr int kAdminsGid = 101;
constexpr int kLargestLocalGid = 65535;
constexpr int kLastRenameSuffix = 1023;
constexpr int kEnumListSize = 512;

bool GroupExists(const std::string &name) {
    QUILACCOUNTGROUP group;
    return QUILAccountGroupGet(name.c_str(), &group) == 1;
}

bool UserExists(const std::string &name) {
    QUILACCOUNTUSER user;
    return QUILAccountUserGet(name.c_str(), &user) == 1;
}

// Does the file hold a line of the name ("name:...")? A file that cannot be
// read counts as holding it: nothing is added to it.
bool HasLineOf(const char *file, const std::string &name) { return accounts::FindLineOf(file, name) != 0; }

std::vector<std::string> SplitMembers(const std::string &list) {
    std::vector<std::string> members;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        const std::string member = list.substr(start, comma == std::string::npos ? comma : comma - start);
        if (!member.empty()) {
            members.push_back(member);
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return members;
}

// ---- smmsp ------------------------------------------------------------------

// The smmsp line with "admin" among its members: before "nobody" when that
// is a member, else at the end; every other member kept.
std::string WithAdminMember(const std::string &line) {
    size_t colon = line.find(':');
    colon = line.find(':', colon + 1);
    colon = line.find(':', colon + 1);
    std::vector<std::string> members = SplitMembers(line.substr(colon + 1));
    const auto nobody = std::find(members.begin(), members.end(), "nobody");
    members.insert(nobody, "admin");
    std::string joined;
    for (const std::string &member : members) {
        joined += (joined.empty() ? "" : ",") + member;
    }
    return line.substr(0, colon + 1) + joined;
}

int ConvertSmmspGroup() {
    char line[kGroupLineMax] = {};
    if (QLIBCFileGetLine(kQuilGroupFile, "smmsp:", line, sizeof line, QLIB_LINE_PREFIX) < 1) {
        UPDT_LOG(LOG_ERR, "QLIBCFileGetLine() failed! file=[%s] key=[%s] errno=[0x%04X]", kQuilGroupFile, "smmsp:",
                 QLIBCErrGet());
        return 0;
    }
    const std::string text(line);
    if (std::count(text.begin(), text.end(), ':') < 3) {
        return -1;   // not a group line
    }
    const std::vector<std::string> members = SplitMembers(text.substr(text.rfind(':') + 1));
    if (std::find(members.begin(), members.end(), "admin") != members.end()) {
        return 0;   // converted before
    }
    if (QLIBCFileSetLine(kQuilGroupFile, "smmsp:", WithAdminMember(text).c_str(), QLIB_LINE_PREFIX) != 1) {
        UPDT_LOG(LOG_ERR, "QLIBCFileSetLine() write %s failed! key=[%s] errno=[0x%04X]", kQuilGroupFile, "smmsp:",
                 QLIBCErrGet());
        return -1;
    }
    return 0;
}

// ---- administrators ---------------------------------------------------------

// Moves a group "administrators" with a number above the local range out of
// the way: it gets the first free name "administrators<N>", N from 1.
int RenameForeignAdministrators() {
    QUILGROUP group;
    if (QUILGroupGet(kAdminsGroup, &group) != 0 || group.gid <= kLargestLocalGid) {
        return 0;
    }
    std::string newName;
    for (int n = 1; n <= kLastRenameSuffix && newName.empty(); ++n) {
        const std::string candidate = kAdminsGroup + std::to_string(n);
        if (!GroupExists(candidate)) {
            newName = candidate;
        }
    }
    if (newName.empty()) {
        UPDT_LOG(LOG_ERR, "No free name for the group %s: %s1 to %s%d are all taken.", kAdminsGroup, kAdminsGroup,
                 kAdminsGroup, kLastRenameSuffix);
        return -1;
    }
    group.name = newName;
    if (QUILGroupSet(kAdminsGroup, &group) <= 0) {
        UPDT_LOG(LOG_ERR, "Failed to QUILGroupSet(%s) [0x%04X %s:%d]", kAdminsGroup, QLIBCErrGet(), QLIBCErrGetFile(),
                 QLIBCErrGetLine());
        return -1;
    }
    if (QUILLogSet1(QUIL_LOG_KIND_SYSTEM2, QUIL_LOG_LEVEL_WARN, static_cast<int>(QUIL_EVENT_GROUP_RENAMED),
                    kAdminsGroup, newName.c_str(), "", "") != 0) {
        UPDT_LOG(LOG_ERR, "QUILLogSet1 failed [0x%04X %s:%d]", QLIBCErrGet(), QLIBCErrGetFile(), QLIBCErrGetLine());
    }
    return 0;
}

int AddLineAtEnd(const char *file, const std::string &line) {
    if (QLIBCFileAddLine(file, nullptr, line.c_str(), QLIB_LINE_AFTER) < 1) {
        UPDT_LOG(LOG_ERR, "Failed to QLIBCFileAddLine in to %s. [0x%04X %s:%d]", file, QLIBCErrGet(),
                 QLIBCErrGetFile(), QLIBCErrGetLine());
        return -1;
    }
    return 0;
}

std::string AdminsDescription() { return std::string(kAdminsGroup) + ":System default admin group"; }

int AddAdministrators() {
    int result = QLIBCFileTouch(kQuilAppPrivilegeFile);
    if (RenameForeignAdministrators() != 0) {
        return -1;
    }
    QUILGROUP group;
    if (QUILGroupGet(kAdminsGroup, &group) == 0) {
        if (group.gid != kAdminsGid) {
            UPDT_LOG(LOG_ERR, "There is a group named %s whose gid = %d.", kAdminsGroup, group.gid);
        } else if (!HasLineOf(kQuilGroupDescFile, kAdminsGroup) &&
                   AddLineAtEnd(kQuilGroupDescFile, AdminsDescription()) != 0) {
            result = -1;  // a run cut between the group's two lines left this one out
        }
        return result;
    }
    if (AddLineAtEnd(kQuilGroupFile, std::string(kAdminsGroup) + ":x:" + std::to_string(kAdminsGid) + ":admin") != 0 ||
        AddLineAtEnd(kQuilGroupDescFile, AdminsDescription()) != 0) {
        result = -1;
    }
    return result;
}

// ---- Mail service accounts --------------------------------------------------

// One line of a service account, added at the start of its file when the
// account is missing there: a group or a user by the account files' lookup,
// a shadow entry by its line. Each file is asked for itself, so that a run
// cut between the password lines and the shadow lines leaves the shadow
// lines to the next run.
struct ServiceLine {
    enum class Lookup { kGroup, kUser, kShadow } lookup;
    const char *file;
    const char *name;
    const char *line;
};

bool HoldsAccount(const ServiceLine &entry) {
    switch (entry.lookup) {
    case ServiceLine::Lookup::kGroup:
        return GroupExists(entry.name);
    case ServiceLine::Lookup::kUser:
        return UserExists(entry.name);
    case ServiceLine::Lookup::kShadow:
        break;
    }
    return HasLineOf(entry.file, entry.name);
}

int AddMailAccounts() {
    const ServiceLine lines[] = {
        {ServiceLine::Lookup::kGroup, kQuilGroupFile, "postfix", "postfix:x:125:postfix"},
        {ServiceLine::Lookup::kGroup, kQuilGroupFile, "maildrop", "maildrop:x:126:"},
        {ServiceLine::Lookup::kGroup, kQuilGroupFile, "dovecot", "dovecot:x:143:dovecot"},
        {ServiceLine::Lookup::kUser, kQuilPasswdFile, "postfix", "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin"},
        {ServiceLine::Lookup::kShadow, kQuilShadowFile, "postfix", "postfix:*:10933:0:99999:7:::"},
        {ServiceLine::Lookup::kUser, kQuilPasswdFile, "dovecot", "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin"},
        {ServiceLine::Lookup::kShadow, kQuilShadowFile, "dovecot", "dovecot:*:10933:0:99999:7:::"},
    };
    // The missing lines of each file go in one rewrite of it, the files in
    // the order the table first names them.
    std::vector<std::pair<const char *, std::vector<qlib::LineEdit>>> files;
    for (const ServiceLine &entry : lines) {
        if (HoldsAccount(entry)) {
            continue;
        }
        auto file = std::find_if(files.begin(), files.end(), [&](const auto &f) { return f.first == entry.file; });
        if (file == files.end()) {
            file = files.insert(files.end(), {entry.file, {}});
        }
        file->second.push_back({qlib::LineEdit::Kind::kAdd, std::nullopt, entry.line});
    }
    for (auto &[file, edits] : files) {
        if (QUILAccountFileEdit(file, edits) != 0) {
            UPDT_LOG(LOG_ERR, "Failed to add the service account lines to %s.", file);
            return -1;
        }
    }
    return 0;
}

// ---- File modes -------------------------------------------------------------

// Clears the bits of others on an existing file, through its descriptor. A
// symbolic link is not followed and nothing but a regular file is taken:
// the refusal is logged with what the path is.
int RemoveWorldAccess(const char *file) {
    const qlib::UniqueFd fd =
        qlib::OpenRegularFd(platform::Resolve(file), false, qlib::SharedReader::kAnyOwner, qlib::Links::kRefuse);
    if (!fd) {
        if (errno == ENOENT) {
            return 0;
        }
        UPDT_LOG(LOG_ERR, "chmod %s refused: it %s", file, qlib::OpenFailureText(errno).c_str());
        return -1;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || fchmod(fd.get(), st.st_mode & 07770) != 0) {
        UPDT_LOG(LOG_ERR, "chmod %s failed. errno:%d, message:%m", file, errno);
        return -1;
    }
    return 0;
}

// ---- Reserved ids -----------------------------------------------------------

constexpr int kReservedUid = 1022;
constexpr int kReservedGid = 102;

// Removes the first line that begins with `prefix` (a whole name and its
// colon: "bob:" never matches "jimbob:").
void RemoveLine(const char *file, const std::string &prefix, int flags = 0) {
    if (QLIBCFileSetLine(file, prefix.c_str(), nullptr, QLIB_LINE_PREFIX | flags) < 0) {
        UPDT_LOG(LOG_ERR, "Remove %s failed from %s", prefix.c_str(), file);
    }
}

// A user whose ids cannot be read: its reserved-uid password line goes, and
// when no line of the name is left, its other lines too.
void DropUnreadableUser(const char *name) {
    UPDT_LOG(LOG_ERR, "get uid/gid failed for %s.", name);
    RemoveLine(kQuilPasswdFile, std::string(name) + ":x:" + std::to_string(kReservedUid) + ":");
    if (accounts::FindLineOf(kQuilPasswdFile, name) > 0) {
        return;
    }
    RemoveLine(kQuilSmbpasswdFile, std::string(name) + ":");
    // The privilege file's names are compared ignoring case.
    RemoveLine(kQuilAppPrivilegeFile, std::string(name) + ":", QLIB_LINE_NOCASE);
}

// The uid of each name of the password file, read in one pass (the first
// entry of a name, as a lookup by name finds it): one lookup per user would
// read the file once per user. Empty when the file cannot be read.
std::map<std::string, uid_t> UidsByName() {
    std::map<std::string, uid_t> uids;
    const int walked = QUILAccountUserWalk([&uids](const struct passwd &entry) {
        if (entry.pw_name != nullptr) {
            uids.emplace(entry.pw_name, entry.pw_uid);
        }
        return 0;
    });
    return walked == 0 ? uids : std::map<std::string, uid_t>{};
}

// Moves the users on the reserved uid to free uids; the primary gids of
// `gidMoves` move in the same rewrite of the password file.
int RenewUserIds(const std::vector<quil::group::GidMove> &gidMoves) {
    QLIBSZLIST *names = QLIBCSzListAlloc(kEnumListSize);
    if (names == nullptr) {
        UPDT_LOG(LOG_ERR, "Out of memory.");
        return -1;
    }
    const qlib::ScopeGuard release([&names] { QLIBCSzListFree(names); });
    if (QUILUserEnum(&names) < 0) {
        UPDT_LOG(LOG_ERR, "fail to enumerate all users! quilerr=0x%04X", QLIBCErrGet());
        return -1;
    }
    const std::map<std::string, uid_t> uids = UidsByName();
    QLIBSZLIST *moving = QLIBCSzListAlloc(kEnumListSize);
    if (moving == nullptr) {
        UPDT_LOG(LOG_ERR, "Out of memory.");
        return -1;
    }
    const qlib::ScopeGuard releaseMoving([&moving] { QLIBCSzListFree(moving); });
    std::vector<QUILUSER> users;
    for (int i = 0; i < names->nItem; ++i) {
        const char *name = QLIBCSzListGet(names, i);
        const auto found = uids.find(name);
        if (found == uids.end()) {
            DropUnreadableUser(name);
            continue;
        }
        if (static_cast<int>(found->second) != kReservedUid) {
            continue;
        }
        // The configuration lines of an ordinary user come first: once the
        // uid has moved, a later run no longer finds this user.
        if (UPDTAddOrdinaryUserConf(name) != 0) {
            UPDT_LOG(LOG_ERR, "Adding the user configuration of %s failed.", name);
        }
        QUILUSER user;
        if (QUILUserGet(name, &user) != 0 || QLIBCSzListPush(&moving, name) < 0) {
            UPDT_LOG(LOG_ERR, "Renew ( create) user[%s] uid failed.", name);
            continue;
        }
        user.uid = -1;
        users.push_back(user);
    }
    // Every moving user is stored at once: each account file is written once.
    if ((!users.empty() || !gidMoves.empty()) && quil::user::SetMany(moving, users.data(), gidMoves) != 0) {
        for (size_t i = 0; i < users.size(); ++i) {
            if (users[i].uid == -1) {
                UPDT_LOG(LOG_ERR, "Renew ( create) user[%s] uid failed.", QLIBCSzListGet(moving, static_cast<int>(i)));
            }
        }
    }
    return 0;
}

// The gid of each name of the group file, read in one pass (the first entry
// of a name, as a lookup by name finds it). Empty when the file cannot be
// read.
std::map<std::string, int> GidsByName() {
    std::map<std::string, int> gids;
    const int walked = QUILAccountGroupWalk([&gids](const struct group &entry) {
        if (entry.gr_name != nullptr) {
            gids.emplace(entry.gr_name, static_cast<int>(entry.gr_gid));
        }
        return 0;
    });
    return walked == 0 ? gids : std::map<std::string, int>{};
}

// The groups on the reserved gid, each to be stored on a free gid.
struct GroupMoves {
    std::vector<std::string> names;
    std::vector<QUILGROUP> groups;
};

// 0 with the moving groups, -1 when the groups cannot be enumerated.
int ReservedGroups(GroupMoves *moving) {
    QLIBSZLIST *names = QLIBCSzListAlloc(kEnumListSize);
    if (names == nullptr) {
        UPDT_LOG(LOG_ERR, "Out of memory.");
        return -1;
    }
    const qlib::ScopeGuard release([&names] { QLIBCSzListFree(names); });
    if (QUILGroupEnum(&names) < 0) {
        UPDT_LOG(LOG_ERR, "fail to enumerate all group! quilerr=0x%04X", QLIBCErrGet());
        return -1;
    }
    const std::map<std::string, int> gids = GidsByName();
    for (int i = 0; i < names->nItem; ++i) {
        const char *name = QLIBCSzListGet(names, i);
        const auto found = gids.find(name);
        if (found == gids.end()) {
            UPDT_LOG(LOG_ERR, "get uid/gid failed for %s.", name);
            RemoveLine(kQuilGroupFile, std::string(name) + ":x:" + std::to_string(kReservedGid) + ":");
            continue;
        }
        if (found->second != kReservedGid) {
            continue;
        }
        QUILGROUP group;
        if (QUILGroupGet(name, &group) != 0) {
            UPDT_LOG(LOG_ERR, "Renew ( create) group[%s] gid failed.", name);
            continue;
        }
        group.gid = -1;
        moving->names.emplace_back(name);
        moving->groups.push_back(group);
    }
    return 0;
}

// Every moving group is stored at once: each account file is written once.
void StoreGroups(GroupMoves &moving) {
    std::vector<int> stored;
    if (!moving.names.empty() && QUILGroupSetMany(moving.names, moving.groups, &stored) != 0) {
        for (size_t i = 0; i < moving.names.size(); ++i) {
            if (stored[i] != 0) {
                UPDT_LOG(LOG_ERR, "Renew ( create) group[%s] gid failed.", moving.names[i].c_str());
            }
        }
    }
}

// ---- File-service passwords ---------------------------------------------------

// A line of a system account: "name:<0-1023>:...", blanks before the name
// allowed; comments and blank lines are not accounts.
bool IsSystemAccountLine(std::string_view line) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] == '#' || line[start] == '\n' || line[start] == '\r') {
        return false;
    }
    const size_t colon = line.find(':', start);
    if (colon == std::string_view::npos) {
        return false;
    }
    size_t end = colon + 1;
    long id = 0;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9' && id <= 1023) {
        id = id * 10 + (line[end] - '0');
        ++end;
    }
    return end > colon + 1 && end < line.size() && line[end] == ':' && id <= 1023;
}

int RemoveSystemUsersFromSmbpasswd() {
    const std::string path = platform::Resolve(kQuilSmbpasswdFile);
    const qlib::UniqueFile in(qlib::OpenRegularFile(path, "r"));
    if (!in) {
        if (errno != ENOENT) {
            UPDT_LOG(LOG_ERR, "open [%s] failed: it %s", kQuilSmbpasswdFile, qlib::OpenFailureText(errno).c_str());
        }
        return -1;
    }
    qlib::FileRewrite rewrite;
    if (rewrite.Begin(path) != 0) {
        UPDT_LOG(LOG_ERR, "mkstemp tmpfile failed, %m");
        return -1;
    }
    qlib::LineReader reader(in.get());
    bool dropped = false;
    while (reader.Next()) {
        if (IsSystemAccountLine(reader.view())) {
            dropped = true;
            continue;
        }
        if (std::fwrite(reader.data(), 1, reader.size(), rewrite.out()) != reader.size()) {
            UPDT_LOG(LOG_ERR, "write [%s] failed (%m) %d", kQuilSmbpasswdFile, errno);
            return -1;
        }
    }
    if (reader.Failed()) {
        UPDT_LOG(LOG_ERR, "read smbpasswd failed (%s) %d", reader.FailureText().c_str(), errno);
        return -1;
    }
    return !dropped || rewrite.Commit() == 0 ? 0 : -1;
}

}  // namespace

int UpdateSmmspGroup() {
    const int result = ConvertSmmspGroup();
    UPDT_LOG(LOG_ERR, "%s, err=%d", __func__, result);
    return result;
}

int UpdateAddAdminGroup() {
    const int result = AddAdministrators();
    UPDT_LOG(LOG_ERR, "%s, err: %d", __func__, result);
    return result;
}

int UpdateCreateMailDeckUsers() {
    const int result = AddMailAccounts();
    UPDT_LOG(LOG_ERR, "%s, err: %d", __func__, result);
    return result;
}

int UpdateRemoveShadowWorldRead() {
    int result = 0;
    for (const char *file : {kQuilSmbpasswdFile, kQuilShadowFile}) {
        if (RemoveWorldAccess(file) != 0) {
            result = -1;
        }
    }
    UPDT_LOG(LOG_ERR, "%s", __func__);
    return result;
}

// The groups' free gids are planned first and kept theirs (the group lock
// held) until the groups are stored, so that the password file is written
// once, with the users' new uids and the primary gids that move, before the
// group lines: a run cut before those finds the groups on the reserved gid
// again, plans the same gids and finds their users moved already. Without
// the lock the users and the groups are stored one after the other.
int UpdateRenewReservedIds() {
    constexpr int kLockTimeout = 5;
    const bool locked = QLIBCFileLock(QLIB_LOCK_GR | QLIB_LOCK_EX | QLIB_LOCK_NB, kLockTimeout) == 0;
    GroupMoves groups;
    const int enumerated = ReservedGroups(&groups);
    std::vector<quil::group::GidMove> gidMoves;
    if (locked && enumerated == 0 && !groups.names.empty() &&
        quil::group::PlanGidMoves(groups.names, groups.groups, &gidMoves) != 0) {
        gidMoves.clear();
    }
    const int users = RenewUserIds(gidMoves);
    if (enumerated == 0) {
        StoreGroups(groups);
    }
    if (locked) {
        QLIBCFileUnlock(QLIB_LOCK_GR);
    }
    return users == 0 && enumerated == 0 ? 0 : -1;
}

int UpdateSmbAdminUsers() {
    const int result = QUILGroupSmbAdminUsersSet();
    if (result < 0) {
        UPDT_LOG(LOG_ERR, "Fail to add 'admin users' entry to smb.conf[0x%04X %s:%d]", QLIBCErrGet(),
                 QLIBCErrGetFile(), QLIBCErrGetLine());
    }
    return result;
}

int UpdateRemoveSystemUsersFromSmbpasswd() { return RemoveSystemUsersFromSmbpasswd(); }

namespace accounts {

int FindLineOf(const char *file, const std::string &name, int flags) {
    char line[1024];
    return QLIBCFileGetLine(file, (name + ":").c_str(), line, sizeof line, QLIB_LINE_PREFIX | flags);
}

}  // namespace accounts
