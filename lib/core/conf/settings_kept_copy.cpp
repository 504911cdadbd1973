// The system settings file kept for the reads of a WriteBehind scope: the
// steps of one event read the 20,000-line file for a key or two each, and as
// a rule nothing but a flush of the scope or a program it starts changes the
// file meanwhile. The copy is read once; once four keys have been asked of
// it, its lines are indexed by the hash of the key each carries. A read is made by the
// same reader as on the file: over the whole copy, or over only the lines
// that may carry the keys asked for once they are indexed.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conf/settings_internal.h"
#include "file/file_kv_internal.h"
#include "platform/path.h"
#include "platform/shared.h"
#include "qlib/base/fd_io.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raii.h"
#include "qlib/base/regular_file.h"
#include "qlib/conf.h"

namespace qlib::settings {

namespace {

// The lines of the copy that carry a key, chained by the hash of the key:
// the lines of a hash are found without looking at the others.
class LineIndex {
public:
    void Reserve(size_t lines) {
        size_t buckets = 64;
        while (buckets < 2 * lines) {
            buckets *= 2;
        }
        heads_.assign(buckets, kNone);
        lines_.reserve(lines);
    }
    void Add(size_t hash, uint32_t at) {
        uint32_t &head = heads_[hash & (heads_.size() - 1)];
        lines_.push_back({hash, at, head});
        head = static_cast<uint32_t>(lines_.size() - 1);
    }
    // Calls found(at) for every line whose key has the hash, in no order.
    template <typename Found>
    void ForEach(size_t hash, Found found) const {
        if (heads_.empty()) {
            return;
        }
        for (uint32_t i = heads_[hash & (heads_.size() - 1)]; i != kNone; i = lines_[i].next) {
            if (lines_[i].hash == hash) {
                found(lines_[i].at);
            }
        }
    }

private:
    static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    struct Line {
        size_t hash;
        uint32_t at;    // where the line starts
        uint32_t next;  // the line before it in its bucket
    };
    std::vector<uint32_t> heads_;
    std::vector<Line> lines_;
};

// The keys read from a kept copy by scanning all of it before its lines are
// indexed: an event that reads a key or two does not pay for the index, a
// read of several keys at once (a line-by-line scan) does.
constexpr size_t kKeysBeforeIndex = 3;

struct KeptBytes {
    bool kept = false;
    std::string bytes;
    struct stat file {};  // the file they were read from, as it was
    size_t keysRead = 0;  // the keys asked of it
    enum class Indexed { kNotYet, kYes, kNever } indexed = Indexed::kNotYet;
    LineIndex index;    // every line that carries a key
    std::string lines;  // the lines of the last read, for its stream
};

KeptBytes &Kept() {
    static KeptBytes kept;
    return kept;
}

size_t KeyHash(std::string_view key) { return std::hash<std::string_view>{}(key); }

bool SameTime(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Unchanged(const struct stat &now, const struct stat &then) {
    return platform::SameFile(now, then) && now.st_size == then.st_size && SameTime(now.st_mtim, then.st_mtim) &&
           SameTime(now.st_ctim, then.st_ctim);
}

// The line of the copy that starts at `at`, with its newline.
std::string_view LineAt(const std::string &bytes, size_t at) {
    const size_t newline = bytes.find('\n', at);
    return std::string_view(bytes).substr(at, newline == std::string::npos ? std::string::npos : newline + 1 - at);
}

// Indexes the lines of the copy that carry a key (KeyOfLine: a comment
// carries none). False when a line is longer than every reader of the file
// takes, or the copy too large to index: such a copy is read whole.
bool Index(KeptBytes &kept) {
    if (kept.bytes.size() >= std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    kept.index.Reserve(static_cast<size_t>(std::count(kept.bytes.begin(), kept.bytes.end(), '\n')) + 1);
    for (size_t at = 0; at < kept.bytes.size();) {
        const std::string_view line = LineAt(kept.bytes, at);
        if (line.size() > LineReader::kLineMax) {
            return false;
        }
        if (const std::optional<std::string_view> key = kv::KeyTextOfLine(line)) {
            kept.index.Add(KeyHash(*key), static_cast<uint32_t>(at));
        }
        at += line.size();
    }
    return true;
}

// Reads the whole file of `fd` into the kept copy; false when it cannot.
bool Keep(int fd) {
    DropKeptCopy();
    KeptBytes &kept = Kept();
    if (fstat(fd, &kept.file) != 0) {
        return false;
    }
    kept.bytes.reserve(static_cast<size_t>(kept.file.st_size));
    kept.kept = ReadEach(fd, [&kept](std::string_view chunk) {
        kept.bytes.append(chunk);
        return true;
    });
    if (!kept.kept) {
        DropKeptCopy();
    }
    return kept.kept;
}

// A stream over the lines of the copy that may carry one of `keys`, in their
// order in the file: every line that carries one of them is among them (all
// of them before the copy is indexed).
UniqueFile CandidateLines(const std::vector<std::string> &keys) {
    KeptBytes &kept = Kept();
    kept.keysRead += keys.size();
    if (kept.indexed == KeptBytes::Indexed::kNotYet && kept.keysRead > kKeysBeforeIndex) {
        kept.indexed = Index(kept) ? KeptBytes::Indexed::kYes : KeptBytes::Indexed::kNever;
    }
    if (kept.indexed != KeptBytes::Indexed::kYes) {
        // All the lines: a line too long to index fails the read as it fails
        // every reader of the file.
        return UniqueFile(fmemopen(kept.bytes.data(), kept.bytes.size(), "r"));
    }
    std::vector<uint32_t> starts;
    for (const std::string &key : keys) {
        kept.index.ForEach(KeyHash(key), [&starts](uint32_t at) { starts.push_back(at); });
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    kept.lines.clear();
    for (const uint32_t at : starts) {
        kept.lines += LineAt(kept.bytes, at);
    }
    return UniqueFile(fmemopen(kept.lines.data(), kept.lines.size(), "r"));
}

}  // namespace

UniqueFile KeptLines(const std::vector<std::string> &keys) {
    KeptBytes &kept = Kept();
    if (!kept.kept || HeldBack() == nullptr) {
        return nullptr;
    }
    struct stat now {};
    if (stat(platform::Resolve(QLIB_INFO_FILE).c_str(), &now) != 0 || !Unchanged(now, kept.file)) {
        DropKeptCopy();
        return nullptr;
    }
    return CandidateLines(keys);
}

UniqueFile OpenSettingsFile(const std::vector<std::string> &keys) {
    const std::string path = platform::Resolve(QLIB_INFO_FILE);
    if (HeldBack() != nullptr) {
        const UniqueFd fd = OpenRegularFd(path, false);
        if (fd && Keep(fd.get())) {
            if (UniqueFile stream = CandidateLines(keys)) {
                return stream;
            }
        }
    }
    return kv::OpenForReading(path);
}

void DropKeptCopy() { Kept() = KeptBytes(); }

}  // namespace qlib::settings
