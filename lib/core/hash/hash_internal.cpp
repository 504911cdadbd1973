/*
 * Implements a string-to-string hash held in one calloc'd block: a header, a slot array, then a
 * pool holding each key and value as NUL-terminated text reached by offset. A key's home slot is
 * its word sum modulo the slot count, and collisions probe forward one slot at a time, wrapping to
 * slot 0. MakeRoom returns the same block when it fits, or else a rebuilt one, or null.
 */
#include "hash/hash_internal.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace qlib::szhash {

namespace {

// Below this share of free slots the table is rebuilt with more slots.
constexpr float kMinFreeShare = 0.25f;

// Packs up to four bytes, the first byte lowest, so a one-byte tail "e" becomes 0x65.
uint32_t LittleEndianWord(const unsigned char *bytes, size_t count) {
    uint32_t word = 0;
    for (size_t i = 0; i < count; ++i) {
        word |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    }
    return word;
}

std::string_view KeyAt(const QLIBSZHASH *hash, int index) { return TextAt(hash, hash->slot[index].offKey); }

bool HoldsKey(const QLIBSZHASH *hash, int index, std::string_view key) {
    return IsLive(hash->slot[index]) && KeyAt(hash, index) == key;
}

int NextSlot(const QLIBSZHASH *hash, int index) { return index + 1 == hash->nSlot ? 0 : index + 1; }

// With 16 slots and 13 items the free share is 3/16 = 0.1875, below 0.25, so the table is crowded.
bool IsCrowded(const QLIBSZHASH *hash) {
    const float freeShare = static_cast<float>(hash->nSlot - hash->nItem) / static_cast<float>(hash->nSlot);
    return freeShare < kMinFreeShare;
}

// Pool size of the rebuilt block, or -1 when no rebuild is needed.
int64_t RebuiltPoolSize(const QLIBSZHASH *hash, int need, bool crowded) {
    // With more free pool than needed, only crowding forces a rebuild, at the same pool size; an
    // exact fit still rebuilds. Otherwise, with cbPool 1000, 10 items, 40 slots and need 50: 50 +
    // 1000 + 30 * 100 = 4050.
    if (hash->cbFree > need) {
        return crowded ? hash->cbPool : -1;
    }
    const int64_t average = hash->nItem != 0 ? hash->cbPool / hash->nItem : need;
    return int64_t{need} + hash->cbPool + int64_t{hash->nSlot - hash->nItem} * average;
}

// A new block of the given geometry holding every live entry of `hash`,
// inserted in slot order.
QLIBSZHASH *Rebuild(const QLIBSZHASH *hash, int64_t nSlot, int64_t cbPool) {
    // Sizes past int range give null; the old block is never changed.
    if (nSlot > INT_MAX || cbPool > INT_MAX) {
        return nullptr;
    }
    QLIBSZHASH *fresh = AllocBlock(static_cast<int>(nSlot), static_cast<int>(cbPool));
    if (fresh == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < hash->nSlot; ++i) {
        if (IsLive(hash->slot[i])) {
            const std::string_view key = KeyAt(hash, i);
            PlaceEntry(fresh, FindSlotForSet(fresh, key).index, key, TextAt(hash, hash->slot[i].offValue));
        }
    }
    return fresh;
}

}  // namespace

// Adds the words with unsigned wraparound; "AB" sums to 0x4241 = 16961, which is home slot 0 of 7.
uint32_t WordSum(std::string_view key) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(key.data());
    uint32_t sum = 0;
    for (size_t pos = 0; pos < key.size(); pos += 4) {
        sum += LittleEndianWord(bytes + pos, std::min<size_t>(4, key.size() - pos));
    }
    return sum;
}

int HomeSlot(std::string_view key, int nSlot) { return static_cast<int>(WordSum(key) % static_cast<uint32_t>(nSlot)); }

QLIBSZHASH *AllocBlock(int nSlot, int cbPool) {
    // Computed in 64 bits, so an oversized request is refused before calloc.
    const int64_t size = int64_t{PoolStart(0)} + int64_t{kSlotSize} * nSlot + cbPool;
    if (nSlot <= 0 || cbPool < 0 || size > INT_MAX) {
        return nullptr;
    }
    auto *hash = static_cast<QLIBSZHASH *>(std::calloc(1, static_cast<size_t>(size)));
    if (hash == nullptr) {
        return nullptr;
    }
    hash->cbPool = cbPool;
    hash->cbFree = cbPool;
    hash->nSlot = nSlot;
    hash->nItem = 0;
    hash->offNext = PoolStart(nSlot);
    return hash;
}

int Lookup(const QLIBSZHASH *hash, std::string_view key) {
    const int home = HomeSlot(key, hash->nSlot);
    int index = home;
    // A matching live slot ends the probe, an empty slot proves the key absent, deleted slots are
    // stepped over, and a full circle gives -1.
    do {
        if (HoldsKey(hash, index, key)) {
            return index;
        }
        if (IsEmpty(hash->slot[index])) {
            return -1;
        }
        index = NextSlot(hash, index);
    } while (index != home);
    return -1;
}

SlotChoice FindSlotForSet(const QLIBSZHASH *hash, std::string_view key) {
    const int home = HomeSlot(key, hash->nSlot);
    if (IsEmpty(hash->slot[home])) {
        return {home, false};
    }
    if (HoldsKey(hash, home, key)) {
        return {home, true};
    }
    // A deleted home slot is passed like an occupied one; the first non-live
    // slot after it takes a new key.
    int firstFree = -1;
    for (int index = NextSlot(hash, home); index != home; index = NextSlot(hash, index)) {
        if (HoldsKey(hash, index, key)) {
            return {index, true};
        }
        if (!IsLive(hash->slot[index]) && firstFree < 0) {
            firstFree = index;
        }
        if (IsEmpty(hash->slot[index])) {
            break;
        }
    }
    // firstFree stays -1 when every other slot is live and the key is absent.
    return {firstFree, false};
}

uint32_t StoreText(QLIBSZHASH *hash, std::string_view text) {
    // Copies the text and its terminator with no bounds check, so the pool must already hold size
    // + 1 free bytes.
    const auto off = static_cast<uint32_t>(hash->offNext);
    char *dest = TextAt(hash, off);
    std::memcpy(dest, text.data(), text.size());
    dest[text.size()] = '\0';
    hash->offNext += static_cast<int32_t>(text.size() + 1);
    return off;
}

void PlaceEntry(QLIBSZHASH *hash, int index, std::string_view key, std::string_view value) {
    hash->slot[index].offKey = StoreText(hash, key);
    hash->slot[index].offValue = StoreText(hash, value);
    hash->nItem += 1;
    // Two terminators count, so key "AB" with value "x" uses 5 bytes.
    hash->cbFree -= static_cast<int>(key.size() + value.size() + 2);
}

QLIBSZHASH *MakeRoom(QLIBSZHASH *hash, int need) {
    const bool crowded = IsCrowded(hash);
    const int64_t cbPool = RebuiltPoolSize(hash, need, crowded);
    if (cbPool < 0) {
        return hash;
    }
    // A crowded table grows to four times its slots minus five, so 16 slots become 59.
    const int64_t nSlot = crowded ? int64_t{4} * hash->nSlot - 5 : hash->nSlot;
    return Rebuild(hash, nSlot, cbPool);
}

}  // namespace qlib::szhash
