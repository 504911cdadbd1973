#include <cstdlib>
#include <cstring>

#include "list/list_internal.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"

// A live list from a stored image of cb bytes. The image comes from outside
// (a database file), so it is checked before use: a header that does not
// match its size, or an item outside the block, is refused rather than let
// later reads run past the block.
QLIBSZLIST *QLIBCListDBUnpack(const void *pPacked, int cb) {
    using namespace qlib::szlist;
    if (pPacked == nullptr || cb <= kHeaderSize) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    qlib::MallocPtr<QLIBSZLIST> list(static_cast<QLIBSZLIST *>(std::malloc(static_cast<size_t>(cb))));
    if (!list) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return nullptr;
    }
    std::memcpy(list.get(), pPacked, static_cast<size_t>(cb));
    if (!IsWellFormed(list.get(), cb)) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    return list.release();
}
