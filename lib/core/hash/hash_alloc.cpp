/*
 * Allocates a hash with the default slot count and a pool no smaller than kMinPool; failure raises
 * out-of-memory.
 */
#include <algorithm>

#include "hash/hash_internal.h"
#include "qlib/base/raise.h"

QLIBSZHASH *QLIBCSzHashAlloc(int cbPool) {
    QLIBSZHASH *hash = qlib::szhash::AllocBlock(qlib::szhash::kDefaultSlots, std::max(cbPool, qlib::szhash::kMinPool));
    if (hash == nullptr) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
    }
    return hash;
}
