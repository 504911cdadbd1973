// Sizes of the multi-result record.
#pragma once

#include <climits>

#include "qlib/mresult.h"

namespace qlib::mresult {

// A new record's block.
inline constexpr int kInitialSize = 80;

// Bytes the record asks for before it holds nItems results: a 16-byte header
// allowance plus 4 bytes per item (the header really takes 12, so this always
// covers the items).
inline constexpr long long RequiredSize(int nItems) { return 16 + 4LL * nItems; }

// Bytes actually used by nItems results.
inline constexpr long long UsedSize(int nItems) {
    return static_cast<long long>(sizeof(QLIBCMRESULT)) + static_cast<long long>(sizeof(int)) * nItems;
}

// Block size allocated for a growth request of cb bytes: rounded down to a
// multiple of 8, plus 8.
inline constexpr long long GrownSize(int cb) { return (static_cast<long long>(cb) & ~7LL) + 8; }

// The most items a record can be asked to hold.
inline constexpr int kMaxItems = static_cast<int>((INT_MAX - 24LL) / 4);

static_assert(GrownSize(static_cast<int>(RequiredSize(kMaxItems))) <= INT_MAX);

}  // namespace qlib::mresult
