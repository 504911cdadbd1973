// The password file's home paths and the per-user application privileges:
// "/etc/quiluser.conf" (name:flags:mail) and then "/etc/quilappprivilege.conf".
// Each output replaces the old file only once it is complete.
#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raii.h"
#include "qlib/base/regular_file.h"
#include "qlib/base/rewrite.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/key_value.h"
#include "qlib/list.h"
#include "qlib/str.h"
#include "quil/account.h"
#include "quil/privilege.h"
#include "quil/user.h"
#include "updater/common/log.h"
#include "updater/upgrade/accounts.h"
#include "updater/upgrade/accounts_internal.h"

namespace {

constexpr char kHomesDir[] = "/var/services/homes";
constexpr uid_t kFirstUserUid = 1024;
constexpr uid_t kGuestUid = 1025;
constexpr char kUserConf[] = "/etc/quiluser.conf";
constexpr char kMailFile[] = "/etc/mail";
constexpr size_t kMailMax = 1024;
constexpr unsigned kDefaultFlags = 11;
constexpr mode_t kPublicMode = 0644;
constexpr char kOldFileDeck[] = "QUIL.FileDeck";
constexpr char kNewFileDeck[] = "QUIL.QVX.App.FileDeck3.Instance";
constexpr int kNameListSize = 512;

bool IsOrdinaryUid(uid_t uid) { return uid == kFirstUserUid || uid > kGuestUid; }

int RewritePasswdHomes() {
    qlib::FileRewrite rewrite;
    if (rewrite.Begin(platform::Resolve(kQuilPasswdFile)) != 0) {
        UPDT_LOG(LOG_ERR, "mkstemp passwd tmpfile failed. errno:%d, message:%m", errno);
        return -1;
    }
    std::vector<std::string> dropped;
    const int walked = QUILAccountUserWalk([&](const struct passwd &entry) {
        QUILACCOUNTUSER user = QUILAccountUserFrom(entry);
        if (user.name.empty() || user.name.find_first_of("\\@") != std::string::npos) {
            dropped.push_back(user.name);
            return 0;
        }
        if (IsOrdinaryUid(user.uid)) {
            user.dir = std::string(kHomesDir) + "/" + user.name;
        }
        return QUILAccountUserPut(user, rewrite.out());
    });
    if (walked != 0) {
        UPDT_LOG(LOG_ERR, "%s, ret: %d", "UPDTpasswdRewrite", -1);
        return -1;
    }
    // A dropped account's shadow entry goes with it, so that the two files
    // stay consistent, and before it: a run cut in between finds the account
    // in the password file again and drops it then. All of them go in one
    // rewrite of the shadow file.
    int result = 0;
    std::vector<qlib::LineEdit> removals;
    for (const std::string &name : dropped) {
        if (!name.empty()) {
            removals.push_back({qlib::LineEdit::Kind::kSet, name + ":", std::nullopt, QLIB_LINE_PREFIX});
        }
    }
    if (!removals.empty() && QUILAccountFileEdit(kQuilShadowFile, removals) != 0) {
        result = -1;
    }
    rewrite.SetMode(kPublicMode);
    if (rewrite.Commit() != 0) {
        result = -1;
    }
    UPDT_LOG(LOG_ERR, "%s, ret: %d", "UPDTpasswdRewrite", result);
    return result;
}

// ---- "/etc/quiluser.conf" -----------------------------------------------------

// The mail addresses of the named users, read in one pass; "" for a user
// without one, and for all when the file cannot be read (logged).
std::vector<std::string> MailsOf(const std::vector<std::string> &names) {
    std::vector<std::string> mails;
    mails.reserve(names.size());
    for (const qlib::KeyRead &mail : qlib::ReadKeyValues(kMailFile, names)) {
        if (mail.unreadable()) {
            UPDT_LOG(LOG_ERR, "QLIBCFileGetKeyValue failed. quilerr=[0x%04X]", QLIBCErrGet());
            return std::vector<std::string>(names.size());
        }
        // An address longer than the account files hold is left out.
        mails.push_back(mail.value().size() < kMailMax ? mail.value() : std::string());
    }
    return mails;
}

std::string UserConfLine(const std::string &name, const std::string &mail) {
    return name + ":" + std::to_string(kDefaultFlags) + ":" + mail;
}

std::string UserConfLine(const char *name) { return UserConfLine(name, MailsOf({name}).front()); }

int WriteUserConf() {
    qlib::FileRewrite rewrite;
    if (rewrite.Begin(platform::Resolve(kUserConf), qlib::FileRewrite::Missing::kCreate) != 0) {
        UPDT_LOG(LOG_ERR, "get user uid failed. errno=%d", errno);
        return -1;
    }
    rewrite.SetMode(kPublicMode);
    QUILLOCALUSERINFO *users = nullptr;
    if (QUILLocalUserInfoEnum(&users) < 0) {
        UPDT_LOG(LOG_ERR, "QUILLocalUserInfoEnum failed. quilerr=[0x%04X]", QLIBCErrGet());
        return -1;
    }
    const qlib::ScopeGuard release([&users] { QUILLocalUserInfoFree(users); });
    std::vector<std::string> names;
    for (const QUILLOCALUSERINFO *user = users; user != nullptr; user = user->pNext) {
        if (user->uid > static_cast<int>(kGuestUid)) {
            names.emplace_back(user->szName);
        }
    }
    const std::vector<std::string> mails = MailsOf(names);
    for (size_t i = 0; i < names.size(); ++i) {
        if (std::fprintf(rewrite.out(), "%s\n", UserConfLine(names[i], mails[i]).c_str()) < 0) {
            UPDT_LOG(LOG_ERR, "fprintf failed. errno:%d, message:%m", errno);
            return -1;
        }
    }
    return rewrite.Commit() == 0 ? 0 : -1;
}

// ---- "/etc/quilappprivilege.conf" -----------------------------------------------

// The privileges of the flag word, with the current file manager.
QLIBSZLIST *PrivilegesFromFlags(unsigned flags) {
    QLIBSZLIST *list = QLIBUserPrivilegeFromFlags(flags);
    if (list != nullptr && QLIBCSzListPush(&list, kNewFileDeck) < 0) {
        QLIBCSzListFree(list);
        return nullptr;
    }
    return list;
}

// Appends the user's line with the privileges of the default flag word, in
// the form the conversion from "/etc/quiluser.conf" writes.
int AddPrivilegeLine(const char *name) {
    QLIBSZLIST *list = PrivilegesFromFlags(kDefaultFlags);
    if (list == nullptr) {
        return -1;
    }
    const qlib::ScopeGuard release([&list] { QLIBCSzListFree(list); });
    char *text = nullptr;
    size_t size = 0;
    FILE *memory = open_memstream(&text, &size);
    if (memory == nullptr) {
        return -1;
    }
    const int dumped = QLIBUserPrivilegeDumpFp(memory, name, list);
    const int closed = std::fclose(memory);
    const qlib::MallocPtr<char> owner(text);
    if (dumped != 0 || closed != 0 || size == 0) {
        return -1;
    }
    text[size - 1] = '\0';   // the line without its newline
    return QLIBCFileAddLine(kQuilAppPrivilegeFile, nullptr, text, QLIB_LINE_AFTER) < 1 ? -1 : 0;
}

// One user line of "/etc/quiluser.conf" as its privilege line. 0 written or
// skipped, -1 stops the conversion.
int ConvertUserLine(std::string line, FILE *out) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    if (!line.empty() && line.front() == '#') {
        return 0;
    }
    const size_t colon = line.find(':');
    const std::string name = line.substr(0, colon);
    if (QLIBUserPrivilegeIsBuiltinUser(name.c_str())) {
        return 0;
    }
    if (colon == std::string::npos) {
        return -1;
    }
    // The flag word as strtoul reads it, but a negative one (strtoul made
    // "-1" every privilege) or one beyond 32 bits gives the user no line.
    const std::optional<long long> flags =
        qlib::ParseLeadingNumber<long long>(std::string_view(line).substr(colon + 1), 0, UINT32_MAX);
    if (!flags) {
        UPDT_LOG(LOG_ERR, "invalid privilege flags of user [%s]", name.c_str());
        return 0;
    }
    QLIBSZLIST *list = PrivilegesFromFlags(static_cast<unsigned>(*flags));
    if (list == nullptr) {
        return -1;
    }
    const qlib::ScopeGuard release([&list] { QLIBCSzListFree(list); });
    return QLIBUserPrivilegeDumpFp(out, name.c_str(), list);
}

int WritePrivilegesFromUserConf() {
    const qlib::UniqueFile in(qlib::OpenRegularFile(platform::Resolve(kUserConf), "r"));
    if (!in && errno != ENOENT) {
        UPDT_LOG(LOG_ERR, "open [%s] failed: it %s", kUserConf, qlib::OpenFailureText(errno).c_str());
    }
    qlib::FileRewrite rewrite;
    if (!in || rewrite.Begin(platform::Resolve(kQuilAppPrivilegeFile), qlib::FileRewrite::Missing::kCreate) != 0) {
        return -1;
    }
    rewrite.SetMode(kPublicMode);
    qlib::LineReader reader(in.get());
    while (reader.Next()) {
        if (ConvertUserLine(std::string(reader.view()), rewrite.out()) != 0) {
            return -1;
        }
    }
    if (reader.Failed()) {
        return -1;
    }
    return rewrite.Commit() == 0 ? 0 : -1;
}

// ---- The old file-manager privilege ---------------------------------------------

// The users of the privilege file, in its order, and among them those whose
// line names the old file manager (the only ones whose list can hold it: the
// user database is built from this file).
int CollectPrivilegeUsers(QLIBSZLIST **ppNames, std::set<std::string> *pOldFileDeckUsers) {
    const qlib::UniqueFile in(qlib::OpenRegularFile(platform::Resolve(kQuilAppPrivilegeFile), "r"));
    if (!in) {
        if (errno != ENOENT) {
            UPDT_LOG(LOG_ERR, "open [%s] failed: it %s", kQuilAppPrivilegeFile, qlib::OpenFailureText(errno).c_str());
        }
        return -1;
    }
    qlib::LineReader reader(in.get());
    while (reader.Next()) {
        const std::string_view line = reader.view();
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const std::string escaped(line.substr(0, line.find_first_of(":\n")));
        std::vector<char> name(escaped.size() + 1);
        if (QLIBCStrDecodeColon(escaped.c_str(), name.data(), static_cast<int>(name.size())) < 0 ||
            name[0] == '\0' || QLIBUserPrivilegeIsBuiltinUser(name.data())) {
            continue;
        }
        if (QLIBCSzListPush(ppNames, name.data()) < 0) {
            return -1;
        }
        if (line.find(kOldFileDeck) != std::string_view::npos) {
            pOldFileDeckUsers->insert(name.data());
        }
    }
    return reader.Failed() ? -1 : 0;
}

void ReplaceOldFileDeck(const char *name) {
    QLIBSZLIST *list = QLIBUserPrivilegeGet(name);
    if (list == nullptr) {
        return;
    }
    const qlib::ScopeGuard release([&list] { QLIBCSzListFree(list); });
    const int old = QLIBCSzListFind(list, kOldFileDeck);
    if (old < 0) {
        return;
    }
    if (QLIBCSzListRemove(list, old) == nullptr) {
        UPDT_LOG(LOG_ERR, "QLIBCSzListRemove failed!! err=[%d]", QLIBCErrGet());
        return;
    }
    if (QLIBCSzListFind(list, kNewFileDeck) < 0 && QLIBCSzListPush(&list, kNewFileDeck) < 0) {
        UPDT_LOG(LOG_ERR, "QLIBCSzListPush failed!! err=[%d]", QLIBCErrGet());
        return;
    }
    if (QLIBUserPrivilegeSetOne(name, list) != 0) {
        UPDT_LOG(LOG_ERR, "QLIBUserPrivilegeSetOne failed!! err=[%d]", QLIBCErrGet());
    }
}

int RemoveOldFileDeck() {
    QLIBSZLIST *names = QLIBCSzListAlloc(kNameListSize);
    if (names == nullptr) {
        UPDT_LOG(LOG_ERR, "Out of memory.");
        return -1;
    }
    const qlib::ScopeGuard release([&names] { QLIBCSzListFree(names); });
    std::set<std::string> oldFileDeckUsers;
    if (CollectPrivilegeUsers(&names, &oldFileDeckUsers) != 0) {
        return -1;
    }
    // The first look-up brings the user database up to date with the account
    // files, which may mean rebuilding it from every account; it does so at
    // every look-up while "/etc/passwd" was changed within the current
    // second, as it is after the earlier steps of a boot. So only the first
    // user and the users whose line names the old file manager are looked up.
    for (int i = 0; i < names->nItem; ++i) {
        const char *name = QLIBCSzListGet(names, i);
        if (i == 0 || oldFileDeckUsers.count(name) != 0) {
            ReplaceOldFileDeck(name);
        }
    }
    return 0;
}

}  // namespace

int UPDTpasswdRewrite() { return RewritePasswdHomes(); }

int UPDTAddOrdinaryUserConf(const char *szName) {
    int result = 0;
    if (QLIBCFileExist(kUserConf) == 1 && accounts::FindLineOf(kUserConf, szName) == 0 &&
        QLIBCFileAddLine(kUserConf, nullptr, UserConfLine(szName).c_str(), QLIB_LINE_AFTER) < 1) {
        result = -1;
    }
    // The privilege file's names are compared ignoring case.
    if (QLIBCFileExist(kQuilAppPrivilegeFile) == 1 &&
        accounts::FindLineOf(kQuilAppPrivilegeFile, szName, QLIB_LINE_NOCASE) == 0 && AddPrivilegeLine(szName) != 0) {
        result = -1;
    }
    return result;
}

int UpdatePasswdUserHomePathSet() {
    const int result = UPDTpasswdRewrite();
    if (result != 0) {
        UPDT_LOG(LOG_ERR, "Rewrite /etc/passwd user home failed.");
    }
    UPDT_LOG(LOG_ERR, "%s, err: %d", __func__, result);
    return result;
}

int UPDTQuilUserConfInit() {
    const int result = WriteUserConf();
    UPDT_LOG(LOG_ERR, "%s, ret: %d", __func__, result);
    return result;
}

int UpdateUserConfInit() {
    const int result = UPDTQuilUserConfInit();
    if (result != 0) {
        UPDT_LOG(LOG_ERR, " Create /etc/quiluser failed.");
    }
    UPDT_LOG(LOG_ERR, "%s, err: %d", __func__, result);
    return result;
}

int UpdateQuilUserAppPrivilegeInit() {
    const int result = WritePrivilegesFromUserConf();
    UPDT_LOG(LOG_ERR, "%s, ret: %d", __func__, result);
    return result;
}

int RemoveFileDeckPriv() {
    const int result = RemoveOldFileDeck();
    UPDT_LOG(LOG_ERR, "%s, ret: %d", __func__, result);
    return result;
}
