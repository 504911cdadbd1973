// Opens a record database: a Berkeley DB B-tree file, created with mode 0644.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "bdb/bdb_internal.h"
#include "platform/path.h"
#include "platform/shared.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"

namespace {

// Every user's programs read the databases; only root writes them.
constexpr mode_t kDatabaseMode = 0644;
// The page size of a database made here (one that exists keeps its own). A
// rebuild of the user database of 2,000 accounts, records put in no order,
// splits far fewer pages of 16 KiB than of the default size, and writes them
// in a quarter as many calls.
constexpr u_int32_t kPageSize = 16384;

bool IsNotADatabase(int err) {
#ifdef EFTYPE
    if (err == EFTYPE) {
        return true;
    }
#endif
    return err == EINVAL;
}

// Records why dbopen failed. A file that is not a database is removed, so
// that its owner can rebuild it from the source files.
void ReportOpenFailure(const char *szFile, const std::string &path, int err) {
    switch (err) {
    case ENOENT:
        QLIB_RAISE(QLIB_ERR_DB_MISSING);
        return;
    case EACCES:
        QLIB_RAISE(QLIB_ERR_DB_ACCESS);
        return;
    case ENOSPC:
        QLIB_RAISE(QLIB_ERR_NO_SPACE);
        return;
    default:
        break;
    }
    if (IsNotADatabase(err)) {
        platform::Log(LOG_ERR, "%s:%d [%s] format error, remove it.", QLIB_MODULE, __LINE__, szFile);
        unlink(path.c_str());
        QLIB_RAISE(QLIB_ERR_DB_INVALID);
        return;
    }
    errno = err;
    platform::Log(LOG_NOTICE, "%s:%d errno=%d/%m, dbopen failed.", QLIB_MODULE, __LINE__, err);
    QLIB_RAISE(QLIB_ERR_OPEN);
}

// A database in a shared directory ("/tmp/.db.user"): Berkeley DB opens it by
// name, so the name is looked at before and the file it opened is checked
// after to be the one of that name. Something planted at the name (a link, a
// FIFO, another user's file or directory, a file with several links) is never
// followed: an open that may make the database removes it first (an empty
// directory only), any other open is refused.
class SharedName {
public:
    explicit SharedName(const std::string &path)
        : dir_(path.substr(0, path.rfind('/') + 1)), name_(path.substr(path.rfind('/') + 1)) {}

    // Before dbopen: false (logged) when something planted is at the name
    // and stays there.
    bool Before(const char *szFile, int iFlags) {
        const qlib::UniqueFd dir(open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        platform::SharedOpen how;
        how.planted = (iFlags & O_CREAT) != 0 ? platform::Planted::kReplace : platform::Planted::kRefuse;
        std::string why;
        const qlib::UniqueFd fd = dir ? platform::OpenSharedAt(dir.get(), name_, how, &why) : qlib::UniqueFd();
        if (fd) {
            existed_ = fstat(fd.get(), &seen_) == 0;
            return existed_;
        }
        if (errno == ENOENT) {
            return true;  // dbopen makes it or reports it missing
        }
        if (why.empty()) {
            why = std::strerror(errno);
        }
        platform::Log(LOG_ERR, "%s:%d [%s] %s", QLIB_MODULE, __LINE__, szFile, why.c_str());
        return false;
    }

    // After dbopen: whether the database's file is the one of the name.
    bool After(DB *db) const {
        struct stat opened {};
        struct stat named {};
        const int fd = db->fd(db);
        if (fd < 0 || fstat(fd, &opened) != 0 || lstat((dir_ + name_).c_str(), &named) != 0) {
            return false;
        }
        const bool same = platform::SameFile(opened, named);
        const bool seenBefore = !existed_ || platform::SameFile(opened, seen_);
        return same && seenBefore && S_ISREG(named.st_mode) && named.st_nlink == 1 &&
               (named.st_uid == geteuid() || named.st_uid == 0);
    }

private:
    std::string dir_;
    std::string name_;
    bool existed_ = false;
    struct stat seen_ {};
};

// Root opens the databases that every user's programs read. The mode is set
// on the open descriptor, never by name.
void ShareWithEveryone(DB *db) {
    if (geteuid() != 0) {
        return;
    }
    const int fd = db->fd(db);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || ((st.st_mode & 07777) != kDatabaseMode && fchmod(fd, kDatabaseMode) != 0)) {
        platform::Log(LOG_ERR, "%s:%d errno=%d/%m, chmod failed.", QLIB_MODULE, __LINE__, errno);
    }
}

}  // namespace

QLIBDB *QLIBCBdbOpen(const char *szFile, int iFlags, int bDup) {
    if (szFile == nullptr || *szFile == '\0') {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    const std::string path = platform::Resolve(szFile);
    std::unique_ptr<QLIBDB> handle(new (std::nothrow) QLIBDB);
    if (!handle) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return nullptr;
    }
    const bool shared = path.find('/') != std::string::npos && platform::InSharedDirectory(path);
    SharedName name(path);
    if (shared && !name.Before(szFile, iFlags)) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        return nullptr;
    }
    BTREEINFO info{};
    info.flags = bDup == 1 ? R_DUP : 0;
    info.psize = kPageSize;
    handle->db = dbopen(path.c_str(), iFlags, kDatabaseMode, DB_BTREE, &info);
    if (handle->db == nullptr) {
        ReportOpenFailure(szFile, path, errno);
        return nullptr;
    }
    if (shared && !name.After(handle->db)) {
        platform::Log(LOG_ERR, "%s:%d [%s] changed while it was opened: not used", QLIB_MODULE, __LINE__, szFile);
        handle->db->close(handle->db);
        QLIB_RAISE(QLIB_ERR_OPEN);
        return nullptr;
    }
    ShareWithEveryone(handle->db);
    return handle.release();
}
