#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "hash/hash_internal.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"

namespace {

using qlib::szhash::MakeRoom;

// Pool bytes as the block counts them, or -1 when no pool can be that large.
int PoolNeed(size_t bytes) { return bytes > INT_MAX ? -1 : static_cast<int>(bytes); }

// Grows *ppHash for `need` bytes. Returns the block to store into; when that
// is a rebuilt block, *ppHash still points at the old one, which `retired`
// then owns, so texts passed in from the old pool stay readable until the
// caller is done.
QLIBSZHASH *Grow(QLIBSZHASH **ppHash, int need, qlib::MallocPtr<QLIBSZHASH> &retired) {
    QLIBSZHASH *hash = need < 0 ? nullptr : MakeRoom(*ppHash, need);
    if (hash == nullptr) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return nullptr;
    }
    if (hash != *ppHash) {
        retired.reset(*ppHash);
    }
    return hash;
}

int ReplaceValue(QLIBSZHASH **ppHash, int index, std::string_view key, std::string_view value) {
    char *old = qlib::szhash::TextAt(*ppHash, (*ppHash)->slot[index].offValue);
    if (value.size() <= std::strlen(old)) {
        std::memmove(old, value.data(), value.size());
        old[value.size()] = '\0';
        return index;
    }
    const int need = PoolNeed(value.size() + 1);
    qlib::MallocPtr<QLIBSZHASH> retired;
    QLIBSZHASH *hash = Grow(ppHash, need, retired);
    if (hash == nullptr) {
        return -1;
    }
    if (retired) {
        index = qlib::szhash::Lookup(hash, key);
    }
    hash->slot[index].offValue = qlib::szhash::StoreText(hash, value);
    hash->cbFree -= need;
    *ppHash = hash;
    return index;
}

int AddEntry(QLIBSZHASH **ppHash, int index, std::string_view key, std::string_view value) {
    qlib::MallocPtr<QLIBSZHASH> retired;
    QLIBSZHASH *hash = Grow(ppHash, PoolNeed(key.size() + value.size() + 2), retired);
    if (hash == nullptr) {
        return -1;
    }
    if (retired) {
        index = qlib::szhash::FindSlotForSet(hash, key).index;
    }
    if (index < 0) {
        // Growth keeps a quarter of the slots free, so a table without a free
        // slot means a corrupted block: refuse rather than write past it.
        if (retired) {
            std::free(hash);
            retired.release();
        }
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    }
    qlib::szhash::PlaceEntry(hash, index, key, value);
    *ppHash = hash;
    return index;
}

}  // namespace

int QLIBCSzHashSetValue(QLIBSZHASH **ppHash, const char *szKey, const char *szValue) {
    if (ppHash == nullptr || *ppHash == nullptr || szKey == nullptr || szValue == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const qlib::szhash::SlotChoice choice = qlib::szhash::FindSlotForSet(*ppHash, szKey);
    return choice.found ? ReplaceValue(ppHash, choice.index, szKey, szValue)
                        : AddEntry(ppHash, choice.index, szKey, szValue);
}
