// realloc() that never leaks the old block.
#include <cstdlib>

#include "qlib/base/raise.h"
#include "qlib/str.h"

// Every failing call frees p before returning nullptr, and a size of zero frees it without
// raising, so p must not be used after any nullptr return.
void *QLIBCRealloc(void *p, int cb) {
    if (cb == 0) {
        std::free(p);
        return nullptr;
    }
    if (cb < 0) {
        std::free(p);
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    // realloc leaves the old block allocated when it fails, which is why p is freed on that path.
    void *grown = std::realloc(p, static_cast<size_t>(cb));
    if (grown == nullptr) {
        std::free(p);
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return nullptr;
    }
    return grown;
}
