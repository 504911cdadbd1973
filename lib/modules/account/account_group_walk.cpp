#include "account/account_internal.h"
#include "internal/raise.h"
#include "quil/account.h"

int QUILAccountGroupWalk(const QUILAccountGroupVisitor &visit) {
    switch (quil::account::WalkEntries<struct group>(kQuilGroupFile, fgetgrent_r, visit)) {
    case quil::account::WalkEnd::kEnd:
        return 0;
    case quil::account::WalkEnd::kOpenFailed:
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    case quil::account::WalkEnd::kReadFailed:
        QLIB_RAISE(QLIB_ERR_READ);
        return -1;
    case quil::account::WalkEnd::kVisitorFailed:
        return -1;
    }
    return -1;
}
