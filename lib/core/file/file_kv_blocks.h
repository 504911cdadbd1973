// Reading a key-value file in blocks rather than line by line, for the
// operations that look for one key: only a line that holds the key's bytes
// can be one of the key's (kv::LineMatchesKey), so the key is looked for with
// one search per block and the lines between are passed over unread.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "file/file_kv_internal.h"
#include "qlib/base/find_bytes.h"
#include "qlib/base/line_reader.h"

namespace qlib::kv {

// The old file is read in blocks of this size, so that a search that stops
// at the key reads little of a large file.
inline constexpr size_t kScanBlockSize = size_t{64} << 10;
// The block of a scan that reads the whole file anyway (a rewrite): a
// settings file of 20,000 keys in one read and, unchanged up to the key, one
// write; the kernel then keeps its pages in large folios. No larger than
// the line bound, which the scan checks on the first line of a block alone.
inline constexpr size_t kWholeScanBlockSize = LineReader::kLineMax;

// The bytes read but not yet handled: whole lines and the start of the next.
class Pending {
public:
    // Appends the next block of `in`; false at its end or on a read error.
    bool Fill(FILE *in, size_t blockSize) {
        if (capacity_ - size_ < blockSize) {
            capacity_ = std::max(capacity_ * 2, size_ + blockSize);
            auto grown = std::make_unique_for_overwrite<char[]>(capacity_);
            if (size_ > 0) {
                std::memcpy(grown.get(), data_.get(), size_);
            }
            data_ = std::move(grown);
        }
        const size_t got = std::fread(data_.get() + size_, 1, blockSize, in);
        size_ += got;
        return got > 0;
    }
    std::string_view view() const { return {data_.get(), size_}; }
    // Drops the first `bytes`, which were handled.
    void Consume(size_t bytes) {
        std::memmove(data_.get(), data_.get() + bytes, size_ - bytes);
        size_ -= bytes;
    }

private:
    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// The line of `text` that holds the byte at `at`.
inline std::string_view LineAround(std::string_view text, size_t at) {
    const size_t newline = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    const size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
    const size_t end = text.find('\n', at);
    return text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end + 1 - begin);
}

// Where the next line that may be one of the key's holds the key's bytes,
// from `from` on; npos when none. Every line may hold an empty key.
inline size_t NextCandidate(std::string_view lines, size_t from, std::string_view key) {
    if (from >= lines.size()) {
        return std::string_view::npos;
    }
    if (key.empty()) {
        return from;
    }
    const size_t found = FindBytes(lines.substr(from), key);
    return found == std::string_view::npos ? found : from + found;
}

// Calls visit(line) with each line of `lines` (a run of whole lines) that
// carries `key` (LineMatchesKey), in order, while it returns true; only the
// lines that hold the key's bytes are looked at. False when visit stopped.
template <typename Visit>
bool ForEachKeyLine(std::string_view lines, const char *key, Visit visit) {
    size_t from = 0;  // where the search for the key goes on
    for (size_t at; (at = NextCandidate(lines, from, key)) != std::string_view::npos;) {
        const std::string_view line = LineAround(lines, at);
        from = static_cast<size_t>(line.data() - lines.data()) + line.size();
        if (LineMatchesKey(line, key) && !visit(line)) {
            return false;
        }
    }
    return true;
}

// What a visitor of ScanWholeLines asks for next.
enum class Lines { kMore, kStop, kFailed };

// How ScanWholeLines ended.
enum class BlockScan {
    kEnd,            // every line was visited
    kStopped,        // the visitor asked to stop
    kReadFailed,     // reading failed, or a line is longer than LineReader's bound
    kVisitorFailed,  // the visitor failed
};

// Reads `in` in blocks of `blockSize` (at most the line bound) and calls
// visit(lines) with runs of whole lines, in order, each line once (the last
// line of the file may lack its newline). A line longer than the line
// reader's bound fails the scan, as it fails every reader of the file, at the
// same place.
template <typename Visit>
BlockScan ScanWholeLines(FILE *in, Visit visit, size_t blockSize = kScanBlockSize) {
    Pending pending;
    for (bool more = true; more;) {
        more = pending.Fill(in, std::min(blockSize, kWholeScanBlockSize));
        if (!more && std::ferror(in) != 0) {
            return BlockScan::kReadFailed;
        }
        const std::string_view text = pending.view();
        // The first line may have begun in an earlier block: it alone can
        // be long.
        const size_t first = text.find('\n');
        if ((first == std::string_view::npos ? text.size() : first + 1) > LineReader::kLineMax) {
            return BlockScan::kReadFailed;
        }
        // Whole lines only, but for the last line of the file.
        const size_t last = text.rfind('\n');
        const size_t whole = !more ? text.size() : last == std::string_view::npos ? 0 : last + 1;
        if (whole == 0) {
            continue;
        }
        switch (visit(text.substr(0, whole))) {
            case Lines::kMore:
                break;
            case Lines::kStop:
                return BlockScan::kStopped;
            case Lines::kFailed:
                return BlockScan::kVisitorFailed;
        }
        pending.Consume(whole);
    }
    return BlockScan::kEnd;
}

}  // namespace qlib::kv
