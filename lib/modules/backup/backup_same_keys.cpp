// Compares the keys of two backup tasks.
#include <cstring>

#include "backup/backup_internal.h"
#include "qlib/base/blocks.h"
#include "qlib/base/raise.h"
#include "quil/backup.h"

namespace quil::backup {

using qlib::ListBlock;

// Do both hold the same keys with the same values?
bool SameKeys(const QLIBSZHASH *a, const QLIBSZHASH *b) {
    if (a->nItem != b->nItem) {
        return false;
    }
    ListBlock keys(QLIBCSzListAlloc(1024));
    if (!keys || QLIBCSzHashEnumKey(a, keys.address()) < 0) {
        return false;
    }
    for (int i = 0; i < keys->nItem; ++i) {
        const char *key = QLIBCSzListGet(keys.get(), i);
        const char *other = QLIBCSzHashGetValue(b, key);
        if (other == nullptr || std::strcmp(other, QLIBCSzHashGetValue(a, key)) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace quil::backup
