/*
 * Tells whether the user database holds a record for an upper-cased name: 1 when the get succeeds,
 * 0 when it fails as not found, -1 on bad arguments or any other failure.
 */
#include <cstdlib>
#include <string>

#include "qlib/base/raise.h"
#include "qlib/bdb.h"
#include "quil/user.h"
#include "user/user_internal.h"

int QUILUserDbUserExists(QLIBDB *pDb, const char *szUpperName) {
    if (QLIB_BAD_ARG(pDb != nullptr, 0) || QLIB_BAD_ARG(szUpperName != nullptr, 0)) {
        return -1;
    }
    const std::string key = quil::user::UserRecordKey(szUpperName);
    void *data = nullptr;
    int cbData = 0;
    // The key's length counts its NUL, matching how records are written when the database is
    // rebuilt.
    const int got = QLIBCBdbGet(pDb, key.c_str(), static_cast<int>(key.size()) + 1, &data, &cbData);
    std::free(data);
    if (got == 0) {
        return 1;
    }
    return QLIBCErrGet() == QLIB_ERR_NOT_FOUND ? 0 : -1;
}
