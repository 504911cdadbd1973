/*
 * Allocates a hash and fills it with the global settings; a failed read frees it and yields
 * nullptr.
 */
#include "qlib/hash.h"
#include "quil/domain.h"

namespace {
constexpr int kHashPool = 4096;
}

QLIBSZHASH *QUILDomainGlobalRead(void) {
    QLIBSZHASH *settings = QLIBCSzHashAlloc(kHashPool);
    if (settings != nullptr && QUILDomainGlobalGet(&settings) != 0) {
        QLIBCSzHashFree(settings);
        return nullptr;
    }
    return settings;
}
