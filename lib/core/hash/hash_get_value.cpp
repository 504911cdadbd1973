#include "hash/hash_internal.h"

// An absent key or a NULL argument gives NULL without touching the error
// record: callers use this as a plain membership test.
const char *QLIBCSzHashGetValue(const QLIBSZHASH *pHash, const char *szKey) {
    if (pHash == nullptr || szKey == nullptr) {
        return nullptr;
    }
    const int index = qlib::szhash::Lookup(pHash, szKey);
    return index < 0 ? nullptr : qlib::szhash::TextAt(pHash, pHash->slot[index].offValue);
}
