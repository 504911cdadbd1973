// Private helpers of the string list: block layout, string storage, growth,
// the two sort orders and the bisection search. The public operations in this
// directory are thin shells over these; the helpers never touch the error
// record, so that every failure is raised by the operation the caller called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "qlib/list.h"

namespace qlib::szlist {

inline constexpr int kHeaderSize = static_cast<int>(sizeof(QLIBSZLIST));
inline constexpr int kRefSize = static_cast<int>(sizeof(int32_t));
inline constexpr int kMinAlloc = 512;

static_assert(kHeaderSize == 24, "the list header is six 32-bit fields");

// ---- Layout ----------------------------------------------------------------

// Offset of the first byte after the item array of a list of nItem items.
constexpr int64_t ArrayEnd(int64_t nItem) { return kHeaderSize + kRefSize * nItem; }

inline const char *TextAt(const QLIBSZLIST *list, int32_t off) {
    return reinterpret_cast<const char *>(list) + off;
}
inline char *TextAt(QLIBSZLIST *list, int32_t off) { return reinterpret_cast<char *>(list) + off; }

inline const char *ItemText(const QLIBSZLIST *list, int idx) { return TextAt(list, list->offItem[idx]); }

// A placeholder item: it refers to the block's last byte instead of a string
// of its own. Searches, merges and sorting skip or drop placeholders.
inline bool IsEmptyItem(const QLIBSZLIST *list, int idx) { return list->offItem[idx] == list->offEmpty; }

inline bool IsValidIndex(const QLIBSZLIST *list, int idx) { return idx >= 0 && idx < list->nItem; }

// Whether `p` points into the list's block.
bool PointsInto(const QLIBSZLIST *list, const char *p);

// Sets up the header of a block of cbAlloc bytes as an empty list.
void InitBlock(QLIBSZLIST *list, int cbAlloc);

// A new empty list block of cbAlloc bytes, or nullptr (nothing raised).
QLIBSZLIST *NewBlock(int cbAlloc);

// Bytes the block uses: everything but the free gap.
inline int64_t UsedSize(const QLIBSZLIST *list) { return int64_t{list->cbAlloc} - list->cbFree; }

// Whether a block of cb bytes is a well-formed list: consistent header, every
// item inside the string area (or the empty item), and the last byte NUL, so
// that reading any item stays within the block.
bool IsWellFormed(const QLIBSZLIST *list, int64_t cb);

// ---- Storage -----------------------------------------------------------------

// String-area bytes that storing a text of `len` bytes costs. While the list
// holds no string the block's last byte is the empty item; an empty text stored
// there would look like a placeholder, so it then also claims that byte.
int64_t StringCost(const QLIBSZLIST *list, size_t len);

// Makes room for cbRefs bytes of references plus, when given, a new string of
// textLen bytes, doubling the block with QLIBCSzListExpand as often as needed
// and updating *ppList. The need is measured again after every doubling
// (repacking changes it). Returns false when memory runs out; the list then
// holds the same items (it may have moved).
bool Reserve(QLIBSZLIST **ppList, int64_t cbRefs, std::optional<size_t> textLen);

// Copies `text` with its NUL below the lowest stored string and returns its
// offset. The caller has reserved StringCost() bytes.
int32_t StoreString(QLIBSZLIST *list, std::string_view text);

// Puts the reference `off` at position idx (0 ... nItem), moving the rest up.
// The caller has reserved its 4 bytes.
void InsertRef(QLIBSZLIST *list, int idx, int32_t off);

// Takes the reference at idx out of the array; the string stays where it is.
int32_t RemoveRef(QLIBSZLIST *list, int idx);

// Appends a copy of `text` at the end regardless of the sort order.
bool AppendText(QLIBSZLIST **ppList, std::string_view text);

// Appends a placeholder.
bool AppendEmpty(QLIBSZLIST **ppList);

// Appends item idx of `src`: a placeholder stays a placeholder.
bool AppendItemOf(QLIBSZLIST **ppList, const QLIBSZLIST *src, int idx);

// Stores a copy of sz as the list's rules place it: at its sorted place in a
// sorted list, otherwise at idx (placeholders fill any gap after the end).
// Returns the index, -1 when memory ran out (list unchanged, *ppList valid).
int InsertText(QLIBSZLIST **ppList, int idx, const char *sz);

// ---- Order -------------------------------------------------------------------

inline bool IsSortOrder(int fSort) { return fSort == QLIB_LIST_SORT_BYTES || fSort == QLIB_LIST_SORT_CASE; }

// Three-way comparison by bytes.
int CompareBytes(const char *a, const char *b);

// Three-way case-insensitive UTF-8 comparison made a total order: texts that
// are not valid UTF-8 come after all valid ones, in byte order, and a case
// comparison that fails falls back to the byte order. *pbCompared tells
// whether the case comparison itself succeeded.
int CompareCase(const char *a, const char *b, bool *pbCompared);

// Comparison in the given sort order (1 or 0x10).
int CompareIn(int fSort, const char *a, const char *b);

// Whether `a` and `b` are equal in the given order. In the case order a failed
// case comparison never counts as equal.
bool EqualIn(int fSort, const char *a, const char *b);

// Strict UTF-8 check: no overlong forms, surrogates or code points past U+10FFFF.
bool IsValidUtf8(const char *sz);

// Bisection search of a list sorted in `fSort`: the index of the first item
// equal to sz, or the one's complement of the place where sz would go. In the
// case order a text whose case comparison fails is always a miss.
int SearchIn(const QLIBSZLIST *list, int fSort, const char *sz);

// Bisection search in the list's own order.
inline int Search(const QLIBSZLIST *list, const char *sz) { return SearchIn(list, list->fSort, sz); }

// Index of the first non-placeholder item equal to sz by bytes, or -1.
int LinearFind(const QLIBSZLIST *list, const char *sz);

// Drops the placeholders and sorts the item array in `fSort` (stable).
void SortItems(QLIBSZLIST *list, int fSort);

}  // namespace qlib::szlist
