// Records the modification time a source file has now, as the time it was
// last synchronised into the database.
#include <sys/stat.h>

#include "bdb/bdb_internal.h"
#include "platform/path.h"
#include "qlib/base/raise.h"

int QLIBCBdbFileSyncTimeSet(QLIBDB *pDb, const char *szFileName) {
    if (QLIB_BAD_ARG(((void *)0) != pDb, 0) || QLIB_BAD_ARG(((void *)0) != szFileName, 0)) {
        return -1;
    }
    std::array<char, qlib::bdb::kFileSyncTimeKeyMax> key{};
    int cbKey = 0;
    if (!qlib::bdb::MakeFileSyncTimeKey(szFileName, key, &cbKey)) {
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    struct stat st {};
    if (stat(platform::Resolve(szFileName).c_str(), &st) != 0 || st.st_nlink < 1) {
        QLIB_RAISE(QLIB_ERR_STAT);
        return -1;
    }
    const qlib::bdb::Int32Record value = qlib::bdb::EncodeInt32(static_cast<int>(st.st_mtime));
    return QLIBCBdbSet(pDb, key.data(), cbKey, value.data(), static_cast<int>(value.size()));
}
