#include <algorithm>

#include "qlib/base/raise.h"
#include "list/list_internal.h"

// A new empty list of at least 512 bytes.
QLIBSZLIST *QLIBCSzListAlloc(int cbSize) {
    QLIBSZLIST *list = qlib::szlist::NewBlock(std::max(cbSize, qlib::szlist::kMinAlloc));
    if (list == nullptr) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
    }
    return list;
}
