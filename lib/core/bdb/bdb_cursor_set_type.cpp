// Chooses how the next QLIBCBdbCursorGet moves.
#include "bdb/bdb_internal.h"
#include "qlib/base/raise.h"

int QLIBCBdbCursorSetType(QLIBDB *pDb, int iType) {
    // A type outside QLIB_CURSOR_AT_KEY to QLIB_CURSOR_PREV is refused, and the handle keeps its
    // movement.
    if (pDb == nullptr || iType < QLIB_CURSOR_AT_KEY || iType > QLIB_CURSOR_PREV) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    pDb->iCursorType = iType;
    return 0;
}
