// Opens the user database, rebuilding it from the account files first when it
// is missing, unreadable or older than one of them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/base/regular_file.h"
#include "qlib/bdb.h"
#include "qlib/str.h"
#include "quil/account.h"
#include "quil/privilege.h"
#include "quil/user.h"
#include "user/user_internal.h"

namespace {

constexpr const char *kSourceFiles[] = {kQuilPasswdFile, kQuilAppPrivilegeFile};
constexpr int kListSize = 512;

// A file changed since the database was synchronised when its recorded time
// differs, or when its modification time is not older than the
// synchronisation itself: a change within the same second cannot be told
// from the state that was read.
bool SourceChanged(QLIBDB *db, const char *file, int syncTime) {
    struct stat st {};
    if (stat(platform::Resolve(file).c_str(), &st) != 0) {
        int recorded = 0;
        return QLIBCBdbFileSyncTimeGet(db, file, &recorded) == 0;
    }
    return QLIBCBdbFileIsChanged(db, file, 0) != 0 || st.st_mtime >= syncTime;
}

bool IsStale(QLIBDB *db) {
    int *syncTime = nullptr;
    if (QLIBCBdbConfSyncTimeGet(db, &syncTime) != 0) {
        return true;
    }
    const int time = *syncTime;
    std::free(syncTime);
    for (const char *file : kSourceFiles) {
        if (SourceChanged(db, file, time)) {
            return true;
        }
    }
    return false;
}

int SetUserRecord(QLIBDB *db, const char *name) {
    const std::string upper = quil::user::UpperName(name);
    if (upper.empty()) {
        return -1;
    }
    const std::string key = quil::user::UserRecordKey(upper);
    return QLIBCBdbSet(db, key.c_str(), static_cast<int>(key.size()) + 1, name,
                       static_cast<int>(std::strlen(name)) + 1);
}

// One line of the privilege file into the database.
int ImportPrivilegeLine(QLIBDB *db, std::string_view line) {
    const std::optional<quil::user::PrivilegeLine> parsed = quil::user::ParsePrivilegeLine(line);
    if (!parsed || QLIBUserPrivilegeIsBuiltinUser(parsed->name.c_str())) {
        return 0;
    }
    QLIBSZLIST *list = QLIBCSzListAlloc(kListSize);
    if (list == nullptr) {
        return -1;
    }
    // Pushing may move the list: the guard frees wherever it ends up.
    const qlib::ScopeGuard release([&list] { QLIBCSzListFree(list); });
    for (const std::string &privilege : parsed->privileges) {
        if (QLIBCSzListPush(&list, privilege.c_str()) < 0) {
            return -1;
        }
    }
    QLIBCSzListSort(list, QLIB_LIST_SORT_BYTES);
    const char *name = parsed->name.c_str();
    if (QUILUserDbUserExists(db, quil::user::UpperName(name).c_str()) != 1 && SetUserRecord(db, name) != 0) {
        return -1;
    }
    return QLIBCListDBSet(db, name, list);
}

int ImportPrivileges(QLIBDB *db) {
    const qlib::UniqueFile in(qlib::OpenRegularFile(platform::Resolve(kQuilAppPrivilegeFile), "r"));
    if (!in) {
        return errno == ENOENT ? 0 : -1;
    }
    qlib::LineReader reader(in.get());
    while (reader.Next()) {
        if (ImportPrivilegeLine(db, reader.view()) != 0) {
            return -1;
        }
    }
    return reader.Failed() ? -1 : 0;
}

int RecordSyncTimes(QLIBDB *db) {
    for (const char *file : kSourceFiles) {
        struct stat st {};
        if (stat(platform::Resolve(file).c_str(), &st) == 0 && QLIBCBdbFileSyncTimeSet(db, file) != 0) {
            return -1;
        }
    }
    return QLIBCBdbConfSyncTimeSet(db, static_cast<int>(std::time(nullptr)));
}

// Berkeley DB creates a new database under the temporary name "__db.<name>"
// beside it, and waits for as long as that name exists, taking it for another
// process's creation. One left by a rebuild that was killed would make every
// later rebuild wait forever; the callers hold the password lock exclusively,
// so no other rebuild is running and the name is stale.
void RemoveStaleCreation(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string creation = path.substr(0, slash + 1) + "__db." + path.substr(slash + 1);
    unlink(creation.c_str());
}

// The callers hold the password lock exclusively.
QLIBDB *Rebuild() {
    const std::string path = platform::Resolve(kQuilUserDb);
    unlink(path.c_str());
    RemoveStaleCreation(path);
    // A new file only: a name planted in "/tmp" meanwhile is not followed.
    QLIBDB *db = QLIBCBdbOpen(kQuilUserDb, O_RDWR | O_CREAT | O_EXCL, 0);
    if (db == nullptr) {
        return nullptr;
    }
    const int users = QUILAccountUserWalk([&](const struct passwd &entry) {
        if (!quil::user::IsLocalUid(entry.pw_uid) || entry.pw_name == nullptr || *entry.pw_name == '\0') {
            return 0;
        }
        return SetUserRecord(db, entry.pw_name) == 0 ? 0 : -1;
    });
    if (users != 0 || ImportPrivileges(db) != 0 || RecordSyncTimes(db) != 0) {
        QLIBCBdbClose(db);
        unlink(path.c_str());
        return nullptr;
    }
    return db;
}

}  // namespace

QLIBDB *QUILUserDbOpen(void) {
    QLIBDB *db = QLIBCBdbOpen(kQuilUserDb, O_RDWR, 0);
    if (db != nullptr && !IsStale(db)) {
        return db;
    }
    if (db != nullptr) {
        QLIBCBdbClose(db);
    }
    return Rebuild();
}
