// Opens a record database: a Berkeley DB B-tree file, created with mode 0666.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>

#include "bdb/bdb_internal.h"
#include "internal/raise.h"
#include "platform/path.h"

namespace {

constexpr mode_t kDatabaseMode = 0666;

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

// Root opens the databases that every user's programs read. The mode is set
// on the open descriptor: a name planted in a shared directory such as
// "/tmp" is never followed to another file.
void ShareWithEveryone(DB *db) {
    if (geteuid() != 0) {
        return;
    }
    const int fd = db->fd(db);
    if (fd < 0 || fchmod(fd, kDatabaseMode) != 0) {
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
    BTREEINFO info{};
    info.flags = bDup == 1 ? R_DUP : 0;
    handle->db = dbopen(path.c_str(), iFlags, kDatabaseMode, DB_BTREE, &info);
    if (handle->db == nullptr) {
        ReportOpenFailure(szFile, path, errno);
        return nullptr;
    }
    ShareWithEveryone(handle->db);
    return handle.release();
}
