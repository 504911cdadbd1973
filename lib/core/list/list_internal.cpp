/*
 * Implements the string list's storage in one malloc'd block: the header, then an array of 32-bit
 * offsets growing upward, and NUL-terminated strings stacked downward from the block's end, whose
 * last byte stays a NUL shared by all placeholder items. Every insertion runs Reserve first, which
 * may double the block through QLIBCSzListExpand and so move it, and then StoreString and
 * InsertRef, which spend exactly the bytes Reserve counted. The append and insert helpers are
 * built on that sequence. CompareIn, SearchIn, LinearFind and SortItems work on the offset array
 * in the bytes or case order.
 */
#include "list/list_internal.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "qlib/base/raii.h"
#include "qlib/unicode.h"

namespace qlib::szlist {

namespace {

// The largest block that doubling a block of cbAlloc bytes can reach.
int64_t LargestReachable(int64_t cbAlloc) {
    // Stops once another doubling would pass INT_MAX: 512 doubles up to 2^30, because 2^30 is
    // larger than INT_MAX / 2 (1073741823).
    while (cbAlloc <= INT_MAX / 2) {
        cbAlloc *= 2;
    }
    return cbAlloc;
}

// Length of the UTF-8 sequence that starts with `lead`, 0 for a byte that
// cannot start one.
int SequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    // C0 and C1 are refused because they could only start overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    // Continuation bytes 80..BF and the bytes F5..FF cannot start a sequence.
    return 0;
}

// The allowed range of the byte after `lead`; the later ones are 80..BF.
std::pair<unsigned char, unsigned char> SecondByteRange(unsigned char lead) {
    switch (lead) {
    case 0xE0:
        return {0xA0, 0xBF};  // no overlong three-byte forms
    case 0xED:
        return {0x80, 0x9F};  // no surrogates
    case 0xF0:
        return {0x90, 0xBF};  // no overlong four-byte forms
    case 0xF4:
        return {0x80, 0x8F};  // nothing past U+10FFFF
    default:
        return {0x80, 0xBF};
    }
}

}  // namespace

bool PointsInto(const QLIBSZLIST *list, const char *p) {
    const auto begin = reinterpret_cast<uintptr_t>(list);
    const auto where = reinterpret_cast<uintptr_t>(p);
    // The unsigned subtraction checks both ends at once; a pointer exactly cbAlloc bytes past the
    // start is outside.
    return where >= begin && where - begin < static_cast<uintptr_t>(list->cbAlloc);
}

void InitBlock(QLIBSZLIST *list, int cbAlloc) {
    list->cbAlloc = cbAlloc;
    list->nItem = 0;
    // The last byte still counts as free, because offTop equals cbAlloc; the first non-empty
    // string's NUL lands on it, and that byte is already NUL.
    list->cbFree = cbAlloc - kHeaderSize;
    list->fSort = QLIB_LIST_UNSORTED;
    list->offTop = cbAlloc;
    list->offEmpty = cbAlloc - 1;
    *TextAt(list, list->offEmpty) = '\0';
}

QLIBSZLIST *NewBlock(int cbAlloc) {
    // Only the header and the last byte are written; the rest of the block is left as malloc
    // returned it.
    auto *list = static_cast<QLIBSZLIST *>(std::malloc(static_cast<size_t>(cbAlloc)));
    if (list != nullptr) {
        InitBlock(list, cbAlloc);
    }
    return list;
}

bool IsWellFormed(const QLIBSZLIST *list, int64_t cb) {
    if (cb <= kHeaderSize || cb > INT_MAX || list->cbAlloc != cb || list->nItem < 0) {
        return false;
    }
    if (list->fSort != QLIB_LIST_UNSORTED && !IsSortOrder(list->fSort)) {
        return false;
    }
    const int64_t arrayEnd = ArrayEnd(list->nItem);
    // cbFree must equal the gap between the array and the strings exactly, or later reservations
    // would miscount.
    if (list->offTop < arrayEnd || list->offTop > cb || list->cbFree != list->offTop - arrayEnd) {
        return false;
    }
    if (list->offEmpty != cb - 1 || *TextAt(list, list->offEmpty) != '\0') {
        return false;
    }
    for (int i = 0; i < list->nItem; ++i) {
        const int32_t off = list->offItem[i];
        // Since the last byte is NUL, any offset in this range reads a string that ends inside the
        // block.
        if (off != list->offEmpty && (off < list->offTop || off >= cb)) {
            return false;
        }
    }
    return true;
}

int64_t StringCost(const QLIBSZLIST *list, size_t len) {
    const bool claimsEmptyByte = len == 0 && list->offTop == list->cbAlloc;
    // In a fresh 512-byte block, "" costs 2 bytes: it is stored at 510, leaving 511 to the
    // placeholders. "ab" costs 3 bytes and ends on byte 511.
    return static_cast<int64_t>(len) + 1 + (claimsEmptyByte ? 1 : 0);
}

bool Reserve(QLIBSZLIST **ppList, int64_t cbRefs, std::optional<size_t> textLen) {
    auto need = [&](const QLIBSZLIST *list) {
        return cbRefs + (textLen ? StringCost(list, *textLen) : 0);
    };
    const QLIBSZLIST *list = *ppList;
    // Refuses early when even the largest block reachable by doubling, minus the current array,
    // could not hold the request.
    if (need(list) > LargestReachable(list->cbAlloc) - ArrayEnd(list->nItem)) {
        return false;  // would not fit even in the largest block
    }
    // need() is measured again on each pass, because StringCost depends on offTop, which can
    // change when the block grows.
    while (need(*ppList) > (*ppList)->cbFree) {
        QLIBSZLIST *bigger = QLIBCSzListExpand(*ppList);
        if (bigger == nullptr) {
            return false;
        }
        *ppList = bigger;
    }
    return true;
}

int32_t StoreString(QLIBSZLIST *list, std::string_view text) {
    // Takes the extra byte that StringCost counted, so the empty string's offset is not offEmpty.
    if (text.empty() && list->offTop == list->cbAlloc) {
        --list->offTop;  // leave the empty item's byte to the empty item
        --list->cbFree;
    }
    const auto cb = static_cast<int32_t>(text.size() + 1);
    // Example: offTop 512 and "ab" give cb 3 and off 509.
    const int32_t off = list->offTop - cb;
    char *dest = TextAt(list, off);
    std::memcpy(dest, text.data(), text.size());
    dest[text.size()] = '\0';
    list->offTop = off;
    list->cbFree -= cb;
    return off;
}

void InsertRef(QLIBSZLIST *list, int idx, int32_t off) {
    int32_t *refs = list->offItem;
    // With idx equal to nItem nothing is moved, which makes this an append.
    std::memmove(refs + idx + 1, refs + idx, sizeof(int32_t) * static_cast<size_t>(list->nItem - idx));
    refs[idx] = off;
    ++list->nItem;
    list->cbFree -= kRefSize;
}

int32_t RemoveRef(QLIBSZLIST *list, int idx) {
    int32_t *refs = list->offItem;
    const int32_t off = refs[idx];
    // Only the reference goes; the string's bytes stay below offTop and are not reclaimed here.
    std::memmove(refs + idx, refs + idx + 1, sizeof(int32_t) * static_cast<size_t>(list->nItem - idx - 1));
    --list->nItem;
    list->cbFree += kRefSize;
    return off;
}

bool AppendText(QLIBSZLIST **ppList, std::string_view text) {
    if (!Reserve(ppList, kRefSize, text.size())) {
        return false;
    }
    QLIBSZLIST *list = *ppList;
    // Reserve covered both the string and the reference, so neither of these two calls can run out
    // of room.
    InsertRef(list, list->nItem, StoreString(list, text));
    return true;
}

bool AppendEmpty(QLIBSZLIST **ppList) {
    if (!Reserve(ppList, kRefSize, std::nullopt)) {
        return false;
    }
    QLIBSZLIST *list = *ppList;
    InsertRef(list, list->nItem, list->offEmpty);
    return true;
}

bool AppendItemOf(QLIBSZLIST **ppList, const QLIBSZLIST *src, int idx) {
    return IsEmptyItem(src, idx) ? AppendEmpty(ppList) : AppendText(ppList, ItemText(src, idx));
}

int InsertText(QLIBSZLIST **ppList, int idx, const char *sz) {
    // A text that lies in the block itself would move away when it grows.
    MallocPtr<char> copy;
    // Reserve may move the block, so a text inside it is copied first.
    if (PointsInto(*ppList, sz)) {
        copy.reset(strdup(sz));
        if (!copy) {
            return -1;
        }
        sz = copy.get();
    }
    const QLIBSZLIST *list = *ppList;
    int pos = idx;
    int64_t nFill = 0;
    if (IsSortOrder(list->fSort)) {
        const int found = Search(list, sz);
        // A sorted list ignores idx and uses the search's place, recovered with ~ from a miss.
        pos = found >= 0 ? found : ~found;
    } else if (idx > list->nItem) {
        // Example: 3 items and idx 5 give nFill 2, so placeholders go at 3 and 4 and the text at
        // 5.
        nFill = int64_t{idx} - list->nItem;
    }
    const std::string_view text(sz);
    // The reservation covers the placeholder references and the new one in a single call, so a
    // failure leaves the list unchanged.
    if (!Reserve(ppList, kRefSize * (nFill + 1), text.size())) {
        return -1;
    }
    QLIBSZLIST *grown = *ppList;
    while (grown->nItem < pos) {
        InsertRef(grown, grown->nItem, grown->offEmpty);
    }
    InsertRef(grown, pos, StoreString(grown, text));
    return pos;
}

int CompareBytes(const char *a, const char *b) {
    const int r = std::strcmp(a, b);
    // Maps any strcmp result to -1, 0 or 1.
    return (r > 0) - (r < 0);
}

bool IsValidUtf8(const char *sz) {
    const auto *p = reinterpret_cast<const unsigned char *>(sz);
    while (*p != 0) {
        const int len = SequenceLength(*p);
        if (len == 0) {
            return false;
        }
        if (len > 1) {
            const auto [lo, hi] = SecondByteRange(*p);
            // A NUL here fails the range check, so the scan never reads past the terminator.
            if (p[1] < lo || p[1] > hi) {
                return false;
            }
            for (int i = 2; i < len; ++i) {
                if (p[i] < 0x80 || p[i] > 0xBF) {
                    return false;
                }
            }
        }
        p += len;
    }
    return true;
}

int CompareCase(const char *a, const char *b, bool *pbCompared) {
    *pbCompared = false;
    const bool validA = IsValidUtf8(a);
    const bool validB = IsValidUtf8(b);
    if (validA != validB) {
        // An invalid text sorts after every valid one.
        return validA ? -1 : 1;
    }
    if (!validA) {
        return CompareBytes(a, b);
    }
    const int r = QLIBCUnicodeUTF8StrCaseCmp(a, b);
    // A result outside -1..1 is treated as a failed comparison.
    if (r < -1 || r > 1) {
        return CompareBytes(a, b);
    }
    *pbCompared = true;
    return r;
}

int CompareIn(int fSort, const char *a, const char *b) {
    if (fSort == QLIB_LIST_SORT_CASE) {
        bool compared = false;
        return CompareCase(a, b, &compared);
    }
    return CompareBytes(a, b);
}

bool EqualIn(int fSort, const char *a, const char *b) {
    if (fSort == QLIB_LIST_SORT_CASE) {
        bool compared = false;
        // A failed case comparison never counts as equal, even when the byte fallback returns 0.
        return CompareCase(a, b, &compared) == 0 && compared;
    }
    return std::strcmp(a, b) == 0;
}

int SearchIn(const QLIBSZLIST *list, int fSort, const char *sz) {
    int lo = 0;
    int hi = list->nItem;
    while (lo < hi) {
        // A lower-bound bisection: lo ends at the first item that is not less than sz.
        const int mid = lo + (hi - lo) / 2;
        if (CompareIn(fSort, ItemText(list, mid), sz) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo < list->nItem && EqualIn(fSort, ItemText(list, lo), sz)) {
        return lo;
    }
    // Example: for items "a" and "c", searching "b" gives lo 1 and returns ~1, that is -2.
    return ~lo;
}

int LinearFind(const QLIBSZLIST *list, const char *sz) {
    for (int i = 0; i < list->nItem; ++i) {
        // Placeholders are skipped; otherwise a search for "" would match them.
        if (!IsEmptyItem(list, i) && std::strcmp(ItemText(list, i), sz) == 0) {
            return i;
        }
    }
    return -1;
}

void SortItems(QLIBSZLIST *list, int fSort) {
    int32_t *refs = list->offItem;
    // std::remove compacts the offsets that are kept. The strings of dropped placeholders do not
    // exist, so nothing else moves.
    int32_t *end = std::remove(refs, refs + list->nItem, list->offEmpty);
    const int nKept = static_cast<int>(end - refs);
    list->cbFree += kRefSize * (list->nItem - nKept);
    list->nItem = nKept;
    // The stable sort keeps items that compare equal in their existing order.
    std::stable_sort(refs, end, [list, fSort](int32_t a, int32_t b) {
        return CompareIn(fSort, TextAt(list, a), TextAt(list, b)) < 0;
    });
}

}  // namespace qlib::szlist
