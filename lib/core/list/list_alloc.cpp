#include <algorithm>

#include "list/list_internal.h"
#include "qlib/base/raise.h"

// A new empty list of at least 512 bytes.
QLIBSZLIST *QLIBCSzListAlloc(int cbSize) {
    QLIBSZLIST *list = qlib::szlist::NewBlock(std::max(cbSize, qlib::szlist::kMinAlloc));
    if (list == nullptr) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
    }
    return list;
}
