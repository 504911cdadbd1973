// Sets one key of a key-value file, creating the file when it is missing.
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "file/file_kv_internal.h"
#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raise.h"
#include "qlib/base/rewrite.h"
#include "qlib/file.h"

namespace {

using qlib::kv::LineMatchesKey;
using qlib::kv::RawKeyText;
using qlib::kv::WriteKeyLine;
using qlib::kv::WriteRaw;

struct NewLine {
    const char *key;
    const char *value;
    const char *format;
};

// The old file is read in blocks of this size; the lines that do not hold
// the key are copied a run of lines at a time, not line by line (a 20,000
// line file is ten writes, and the key is looked for with one search per
// block instead of one per line).
constexpr size_t kBlockSize = size_t{64} << 10;

// The bytes read but not yet handled: whole lines and the start of the next.
class Pending {
public:
    // Appends the next block of `in`; false at its end or on a read error.
    bool Fill(FILE *in) {
        if (capacity_ - size_ < kBlockSize) {
            capacity_ = std::max(capacity_ * 2, size_ + kBlockSize);
            auto grown = std::make_unique_for_overwrite<char[]>(capacity_);
            if (size_ > 0) {
                std::memcpy(grown.get(), data_.get(), size_);
            }
            data_ = std::move(grown);
        }
        const size_t got = std::fread(data_.get() + size_, 1, kBlockSize, in);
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
std::string_view LineAround(std::string_view text, size_t at) {
    const size_t newline = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    const size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
    const size_t end = text.find('\n', at);
    return text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end + 1 - begin);
}

// Where the next line that may be one of the key's holds the key's bytes,
// from `from` on; npos when none. Every line may hold an empty key.
size_t NextCandidate(std::string_view lines, size_t from, std::string_view key) {
    if (from >= lines.size()) {
        return std::string_view::npos;
    }
    if (key.empty()) {
        return from;
    }
    const void *found = memmem(lines.data() + from, lines.size() - from, key.data(), key.size());
    return found == nullptr ? std::string_view::npos
                            : static_cast<size_t>(static_cast<const char *>(found) - lines.data());
}

// Copies whole lines to `out` with the first line of the key replaced (its
// key text kept) and the later ones dropped. Only a line that holds the
// key's bytes can be one of the key's (LineMatchesKey), so the text between
// such lines goes out unread.
bool CopyLinesWithKeySet(std::string_view lines, FILE *out, const NewLine &line, bool *replaced) {
    const std::string_view key = line.key;
    size_t copied = 0;  // lines before this are written (or dropped)
    size_t from = 0;    // where the search for the key goes on
    for (size_t at; (at = NextCandidate(lines, from, key)) != std::string_view::npos;) {
        const std::string_view candidate = LineAround(lines, at);
        const size_t begin = static_cast<size_t>(candidate.data() - lines.data());
        const size_t end = begin + candidate.size();
        if (LineMatchesKey(candidate, line.key)) {
            if (!WriteRaw(out, lines.substr(copied, begin - copied))) {
                return false;
            }
            if (!*replaced) {
                *replaced = true;
                const std::string key_text = RawKeyText(candidate);
                if (!WriteKeyLine(out, line.format, key_text.c_str(), line.value)) {
                    return false;
                }
            }
            copied = end;
        }
        from = end;
    }
    return WriteRaw(out, lines.substr(copied));
}

// Copies the old file to `out` with the first line of the key replaced (its
// key text kept) and the later ones dropped; appends the line when the key
// was absent. A line longer than the line reader's bound fails the copy, as
// it fails every reader of the file. Returns 0 or an error code.
int CopyWithKeySet(FILE *in, FILE *out, const NewLine &line) {
    Pending pending;
    bool replaced = false;
    bool ended_with_newline = true;  // an empty file needs no separator
    for (bool more = true; more;) {
        more = pending.Fill(in);
        if (!more && std::ferror(in) != 0) {
            return QLIB_ERR_WRITE;
        }
        const std::string_view text = pending.view();
        // The first line may have begun in an earlier block: it alone can
        // be long.
        const size_t first = text.find('\n');
        if ((first == std::string_view::npos ? text.size() : first + 1) > qlib::LineReader::kLineMax) {
            return QLIB_ERR_WRITE;
        }
        // Whole lines only, but for the last line of the file.
        const size_t last = text.rfind('\n');
        const size_t whole = !more ? text.size() : last == std::string_view::npos ? 0 : last + 1;
        if (whole == 0) {
            continue;
        }
        if (!CopyLinesWithKeySet(text.substr(0, whole), out, line, &replaced)) {
            return QLIB_ERR_WRITE;
        }
        ended_with_newline = text[whole - 1] == '\n';
        pending.Consume(whole);
    }
    if (replaced) {
        return 0;
    }
    if (!qlib::kv::EndLastLine(out, ended_with_newline)) {
        return QLIB_ERR_WRITE;
    }
    return WriteKeyLine(out, line.format, line.key, line.value) ? 0 : QLIB_ERR_WRITE;
}

}  // namespace

// Returns 1, or -1 with the error record set. The new content always goes
// through a temporary file renamed over the target; a missing target is
// created holding just the one line.
int QLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue, const char *szFormat) {
    if (szFile == nullptr || szKey == nullptr || szValue == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const NewLine line{szKey, szValue, szFormat != nullptr ? szFormat : qlib::kv::kDefaultFormat};
    const std::string path = platform::Resolve(szFile);
    qlib::UniqueFile in;
    qlib::FileRewrite rewrite;
    if (const int code = qlib::kv::OpenOrCreateForRewrite(path, &in, &rewrite); code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    int code = 0;
    if (in) {
        code = CopyWithKeySet(in.get(), rewrite.out(), line);
    } else if (!WriteKeyLine(rewrite.out(), line.format, line.key, line.value)) {
        code = QLIB_ERR_WRITE;
    }
    if (code == 0) {
        code = rewrite.Commit();
    }
    if (code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    return 1;
}
