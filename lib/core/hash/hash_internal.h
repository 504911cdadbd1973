// Private helpers of the key hash: block layout, the hash function, probing
// and growth. The public operations in this directory are thin shells over
// these.
#pragma once

#include <cstdint>
#include <string_view>

#include "qlib/hash.h"

namespace qlib::szhash {

inline constexpr int kDefaultSlots = 31;
inline constexpr int kMinPool = 512;
inline constexpr int kHeaderSize = static_cast<int>(sizeof(QLIBSZHASH));
inline constexpr int kSlotSize = static_cast<int>(sizeof(QLIBSZHASHSLOT));

static_assert(kHeaderSize == 20, "the hash header is five 32-bit fields");
static_assert(kSlotSize == 8, "a slot is two 32-bit offsets");

// Offset of the first pool byte in a block with nSlot slots.
constexpr int PoolStart(int nSlot) { return kHeaderSize + kSlotSize * nSlot; }

// Sum of the key's 32-bit little-endian words (the last one zero-padded),
// with wrap-around. The same on every machine.
uint32_t WordSum(std::string_view key);

// The slot where probing for `key` starts.
int HomeSlot(std::string_view key, int nSlot);

// Text at a non-zero offset of the block.
inline const char *TextAt(const QLIBSZHASH *hash, uint32_t off) {
    return reinterpret_cast<const char *>(hash) + off;
}
inline char *TextAt(QLIBSZHASH *hash, uint32_t off) { return reinterpret_cast<char *>(hash) + off; }

inline bool IsLive(const QLIBSZHASHSLOT &slot) { return slot.offKey != 0; }
inline bool IsEmpty(const QLIBSZHASHSLOT &slot) { return slot.offKey == 0 && slot.offValue == 0; }

// A zeroed block with nSlot empty slots and a free pool of cbPool bytes, or
// nullptr when the size does not fit or the allocation fails (nothing raised).
QLIBSZHASH *AllocBlock(int nSlot, int cbPool);

// Index of the live slot holding `key`, or -1 when the key is absent.
int Lookup(const QLIBSZHASH *hash, std::string_view key);

// Where a set of `key` goes: the slot that holds it (found) or the slot a new
// entry takes; index -1 when no slot is free.
struct SlotChoice {
    int index;
    bool found;
};
SlotChoice FindSlotForSet(const QLIBSZHASH *hash, std::string_view key);

// Copies `text` and its NUL to the next free pool byte and returns its offset.
// The caller has checked the room and accounts for it in cbFree.
uint32_t StoreText(QLIBSZHASH *hash, std::string_view text);

// Stores a new entry in the free slot `index`.
void PlaceEntry(QLIBSZHASH *hash, int index, std::string_view key, std::string_view value);

// Makes room for `need` more pool bytes. Returns `hash` itself when nothing
// had to change, a rebuilt copy holding every live entry (the caller frees
// the old block once it no longer needs texts from it), or nullptr when the
// new block could not be allocated (0x0200 raised by the caller; the old
// block is untouched).
QLIBSZHASH *MakeRoom(QLIBSZHASH *hash, int need);

}  // namespace qlib::szhash
