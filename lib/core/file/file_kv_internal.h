// Helpers shared by the key-value and section file operations. Nothing here
// records an error: the operation that calls them does, so that the error
// record names that operation's module.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qlib/base/blocks.h"
#include "qlib/base/fd_io.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raii.h"
#include "qlib/base/regular_file.h"
#include "qlib/base/rewrite.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/hash.h"
#include "qlib/list.h"
#include "qlib/str.h"

namespace qlib::kv {

// The key line format used when the caller passes none.
inline constexpr const char *kDefaultFormat = "%s=%s\n";

// A comment is a line whose very first character is '#' or ';'.
inline bool IsComment(std::string_view line) {
    return !line.empty() && (line.front() == '#' || line.front() == ';');
}

// Applies the trim-and-unquote rule of the configuration formats in place.
inline void Normalise(std::string &text) {
    const int len = QLIBCStrTrimSpace(text.data(), nullptr);
    text.resize(len > 0 ? static_cast<size_t>(len) : 0);
}

inline std::string Normalised(std::string_view text) { return StrTrimmed(text); }

// The normalised value a key line carries: the text after its first '=' up
// to the newline. Nothing at all there means the line has no value.
inline std::optional<std::string> ValueOfLine(std::string_view line) {
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = line.substr(equals + 1);
    if (rest.ends_with('\n')) {
        rest.remove_suffix(1);
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    return Normalised(rest);
}

// The key a line sets, as QLIBCFileLineKeyMatch compares it: the normalised
// text before its first '=' (the whole line when there is none); nothing
// for a comment. KeyTextOfLine gives it as a part of the line.
inline std::optional<std::string_view> KeyTextOfLine(std::string_view line) {
    if (IsComment(line)) {
        return std::nullopt;
    }
    return StrTrimmedView(line.substr(0, line.find('=')));
}

inline std::optional<std::string> KeyOfLine(std::string_view line) {
    const std::optional<std::string_view> key = KeyTextOfLine(line);
    return key ? std::optional<std::string>(*key) : std::nullopt;
}

// Does this line of a key-value file match `key`: is its key text
// (KeyTextOfLine, the rule of QLIBCFileLineKeyMatch) the key? The line is
// not changed or copied. A line whose key text equals the key holds the
// key's bytes, so the lines that do not (nearly all of them in a scan) are
// passed over at once.
inline bool LineMatchesKey(std::string_view line, const char *key) {
    if (line.find(key) == std::string_view::npos) {
        return false;
    }
    const std::optional<std::string_view> lineKey = KeyTextOfLine(line);
    return lineKey && *lineKey == key;
}

// The key text of a line exactly as it stands, blanks and quotes included:
// everything before the first '=', or the whole line less its newline.
inline std::string RawKeyText(std::string_view line) {
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
        return std::string(line.substr(0, equals));
    }
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    return std::string(line);
}

// Section headers: blanks are the white-space characters of the standard
// classification.
inline constexpr std::string_view kHeaderBlanks = " \t\n\v\f\r";

inline std::string_view TrimTrailingHeaderBlanks(std::string_view line) {
    const size_t end = line.find_last_not_of(kHeaderBlanks);
    return end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
}

// Does the line begin a section, that is, does its first character open a
// header? The body of a section ends at such a line.
inline bool StartsWithBracket(std::string_view line) { return !line.empty() && line.front() == '['; }

// Opens an existing file for reading; errno tells why it failed. A directory
// (EISDIR), a device or a FIFO (EINVAL) is refused (qlib/base/regular_file.h).
inline UniqueFile OpenForReading(const std::string &path) { return OpenRegularFile(path, "r"); }

// Opens the existing file at `path` for reading and begins its rewrite.
// Returns 0, QLIB_ERR_OPEN when it cannot be read, or the error code of
// FileRewrite::Begin.
inline int OpenForRewrite(const std::string &path, UniqueFile *in, FileRewrite *rewrite) {
    *in = OpenForReading(path);
    if (!*in) {
        return QLIB_ERR_OPEN;
    }
    return rewrite->Begin(path);
}

// Opens the file at `path` for reading, if it exists, and begins its
// rewrite; a missing file is created. Returns 0 (with *in null when the file
// is missing), QLIB_ERR_OPEN when it exists but cannot be read (what cannot
// be copied is never replaced), or the error code of FileRewrite::Begin.
// In a shared directory, an object planted at the name (a link, a FIFO,
// another user's file, an empty directory, ...) is not read: the rewrite
// replaces it as it makes a missing file. A directory elsewhere is refused
// by the rewrite.
inline int OpenOrCreateForRewrite(const std::string &path, UniqueFile *in, FileRewrite *rewrite) {
    errno = 0;
    *in = OpenRegularFile(path, "r", SharedReader::kOwnOnly);
    if (!*in && errno != ENOENT && errno != EPERM && errno != EISDIR) {
        return QLIB_ERR_OPEN;
    }
    return rewrite->Begin(path, FileRewrite::Missing::kCreate);
}

// What a line visitor of ScanLines asks for next.
enum class Scan { kNext, kStop, kFailed };

// ScanLines' result when the visitor failed; the visitor has recorded why.
inline constexpr int kVisitorFailed = -1;

// Reads `in` line by line, calling visit(reader) for each line until it asks
// to stop. Returns 0; QLIB_ERR_READ, for the caller to record; or
// kVisitorFailed.
template <typename Visit>
int ScanLines(FILE *in, Visit visit) {
    LineReader reader(in);
    while (reader.Next()) {
        switch (visit(reader)) {
            case Scan::kNext:
                break;
            case Scan::kStop:
                return 0;
            case Scan::kFailed:
                return kVisitorFailed;
        }
    }
    return reader.Failed() ? QLIB_ERR_READ : 0;
}

// The same for the file at `path`; QLIB_ERR_OPEN when it cannot be opened.
template <typename Visit>
int ScanLines(const std::string &path, Visit visit) {
    const UniqueFile in = OpenForReading(path);
    if (!in) {
        return QLIB_ERR_OPEN;
    }
    return ScanLines(in.get(), visit);
}

inline bool WriteRaw(FILE *out, std::string_view text) {
    // Long runs of unchanged lines go straight to the file, after what the
    // stream holds: through the stream every byte would be copied once more.
    constexpr size_t kStraightFrom = size_t{16} << 10;
    if (const int fd = fileno(out); fd >= 0 && text.size() >= kStraightFrom) {
        return std::fflush(out) == 0 && WriteAll(fd, text);
    }
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

// Ends the last line written with a newline when it lacks one, so that what
// is appended next starts a line of its own.
inline bool EndLastLine(FILE *out, bool ended_with_newline) {
    return ended_with_newline || std::fputc('\n', out) != EOF;
}

// Writes one key line with the caller's printf-style format, which takes the
// key and then the value.
inline bool WriteKeyLine(FILE *out, const char *format, const char *key, const char *value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return std::fprintf(out, format, key, value) >= 0;
#pragma GCC diagnostic pop
}

// Calls fn(key, value) for every live entry of the hash in slot order, until
// fn returns false. Returns whether every call returned true.
template <typename Fn>
bool ForEachEntry(const QLIBSZHASH *hash, Fn fn) {
    const char *base = reinterpret_cast<const char *>(hash);
    for (int i = 0; i < hash->nSlot; ++i) {
        const QLIBSZHASHSLOT &slot = hash->slot[i];
        if (slot.offKey != 0 && !fn(base + slot.offKey, base + slot.offValue)) {
            return false;
        }
    }
    return true;
}

using qlib::HashBlock;
using qlib::ListBlock;

// Stores a key=value line in the hash, split at its first '=' with both
// sides normalised. Lines without '=' or with an empty key are skipped; the
// splitter records that as a bad argument.
enum class PairResult { kStored, kSkipped, kFailed };
inline PairResult StorePair(const char *line, QLIBSZLIST **scratch, QLIBSZHASH **hash) {
    QLIBCSzListClear(*scratch);
    if (QLIBCStrSepPair(line, scratch) != 0) {
        return QLIBCErrGet() == QLIB_ERR_BAD_ARGUMENT ? PairResult::kSkipped : PairResult::kFailed;
    }
    if (QLIBCSzHashSetValue(hash, QLIBCSzListGet(*scratch, 0), QLIBCSzListGet(*scratch, 1)) < 0) {
        return PairResult::kFailed;
    }
    return PairResult::kStored;
}

}  // namespace qlib::kv
