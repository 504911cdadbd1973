// Files of the MTD model: names, key-value files, whole-file replacement and
// in-place rewriting, positioned I/O and the stamps of partition files.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <optional>

#include "platform/mtd_model_internal.h"
#include "platform/number.h"
#include "platform/rewrite_temp.h"

namespace platform::mtdsim {

namespace {

// Strips spaces, tabs and carriage returns from both ends, so lines of a file with CRLF endings
// parse like plain ones; text that is empty or all blanks gives an empty view, e.g. " a=b\r" gives
// "a=b".
std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Drops one pair of double quotes only when both ends are quotes: `"a b"` gives `a b`, `""` gives
// an empty value, and a lone `"` (size 1) is returned unchanged.
std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// Empty text is not a number, so a path ending in "dev/mtd" with nothing after it is rejected.
bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool SameTime(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// CopyFileInto through a buffer, from `done` bytes on.
int CopyThroughBuffer(int from, int to, uint64_t offset, uint64_t length, uint64_t done, uint64_t *copied) {
    // The source is read from its own offset `done`, and each block is written at offset + done in
    // the target, so the fallback resumes exactly where a partial kernel copy stopped. The buffer
    // is sized to what remains, capped at kCopyBlock, so a small tail does not allocate a whole
    // block.
    std::string block(static_cast<size_t>(std::min<uint64_t>(length - done, kCopyBlock)), '\0');
    while (done < length) {
        size_t got = 0;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length - done, block.size()));
        if (const int err = ReadAt(from, done, block.data(), want, &got)) {
            return err;
        }
        if (const int err = WriteAt(to, offset + done, block.data(), got)) {
            return err;
        }
        done += got;
        // A short read means the source file has ended; *copied then reports the shorter count.
        if (got < want) {
            break;
        }
    }
    *copied = done;
    return 0;
}

}  // namespace

std::string PartitionFileName(unsigned index) { return "mtd" + std::to_string(index); }

std::string PartitionPath(const std::string &dir, unsigned index) { return dir + "/dev/" + PartitionFileName(index); }

std::string DeviceName(unsigned index) { return "/dev/mtd" + std::to_string(index); }

// rfind takes the last "dev/mtd", which must start the path or follow a '/', so "xdev/mtd1" is
// rejected. The number has only digits, at most three of them, and no leading zero except "0"
// itself: "/dev/mtd12" gives 12, while "/dev/mtd012", "/dev/mtd1a" and "/dev/mtd" give -1.
int DeviceIndex(std::string_view path) {
    constexpr std::string_view kPrefix = "dev/mtd";
    const size_t at = path.rfind(kPrefix);
    if (at == std::string_view::npos || (at > 0 && path[at - 1] != '/')) {
        return -1;
    }
    const std::string_view number = path.substr(at + kPrefix.size());
    if (!AllDigits(number) || number.size() > 3 || (number.size() > 1 && number.front() == '0')) {
        return -1;
    }
    return WholeNumber<int>(number, 0, INT_MAX).value_or(-1);
}

int ReadKeyValues(const std::string &path, KeyValues *out) {
    std::string text;
    if (const int err = ReadWholeFile(path, &text)) {
        return err;
    }
    return ParseKeyValues(text, out);
}

// Each line is trimmed and split at its first '=', so a value may itself contain '='. `  name = "a
// b" ` gives ("name", "a b"). Duplicate keys are all kept in order. A line without '=' stops
// parsing with EINVAL, leaving in *out the pairs read before it. A last line without a newline is
// still read.
int ParseKeyValues(std::string_view text, KeyValues *out) {
    out->clear();
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = Trim(rest.substr(0, end));
        // Without a newline this is the last line, and the empty rest ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            return EINVAL;
        }
        out->emplace_back(std::string(Trim(line.substr(0, eq))), std::string(Unquote(Trim(line.substr(eq + 1)))));
    }
    return 0;
}

// A linear search that returns the first pair with the key. The pointer points into `values` and
// is valid only while that vector is not changed.
const std::string *FindValue(const KeyValues &values, std::string_view key) {
    for (const auto &[k, v] : values) {
        if (k == key) {
            return &v;
        }
    }
    return nullptr;
}

bool ParseNumber(std::string_view text, uint64_t *out) {
    // As C writes numbers: "0x" then hexadecimal digits, "0" then octal
    // digits, otherwise decimal; no blanks, no sign.
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text.front() == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    const std::optional<uint64_t> value = WholeNumber<uint64_t>(text, 0, UINT64_MAX, base);
    if (!value) {
        return false;
    }
    *out = *value;
    return true;
}

// pread leaves the descriptor's file position unchanged. Interrupted calls are retried. A zero
// return means end of file, which gives success with a short *got. On error, errno is returned and
// *got is not set.
int ReadAt(int fd, uint64_t offset, void *buf, size_t count, size_t *got) {
    auto *bytes = static_cast<char *>(buf);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    *got = done;
    return 0;
}

// A write that makes no progress is reported as EIO instead of looping forever. A count of zero
// writes nothing and succeeds.
int WriteAt(int fd, uint64_t offset, const void *buf, size_t count) {
    const auto *bytes = static_cast<const char *>(buf);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pwrite(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : EIO;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// One block of `value` bytes is built once and reused. For example, 2.5 MiB is written as 1 MiB, 1
// MiB and 0.5 MiB. A length of zero writes nothing.
int FillAt(int fd, uint64_t offset, uint64_t length, unsigned char value) {
    const std::string block(static_cast<size_t>(std::min<uint64_t>(length, kCopyBlock)), static_cast<char>(value));
    for (uint64_t done = 0; done < length;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, block.size()));
        if (const int err = WriteAt(fd, offset + done, block.data(), n)) {
            return err;
        }
        done += n;
    }
    return 0;
}

// copy_file_range advances `in` and `out` itself, and because explicit offsets are given, neither
// descriptor's file position moves. When the kernel cannot copy between these files (another file
// system, or the call is unsupported), the copy goes on through a buffer from the byte `in` has
// reached, so bytes already copied are not copied again.
int CopyFileInto(int from, int to, uint64_t offset, uint64_t length, uint64_t *copied) {
    loff_t in = 0;
    auto out = static_cast<loff_t>(offset);
    while (static_cast<uint64_t>(in) < length) {
        const auto rest = static_cast<size_t>(length - static_cast<uint64_t>(in));
        const ssize_t n = copy_file_range(from, &in, to, &out, rest, 0);
        if (n > 0) {
            continue;
        }
        if (n == 0) {
            break;  // the file is shorter
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
            return CopyThroughBuffer(from, to, offset, length, static_cast<uint64_t>(in), copied);
        }
        return errno;
    }
    *copied = static_cast<uint64_t>(in);
    return 0;
}

// The size comes from fstat at open. A file that grows afterwards is read only up to that size;
// one that shrinks gives fewer bytes.
int ReadWholeFile(const std::string &path, std::string *out) {
    qlib::UniqueFd fd;
    struct stat st {};
    if (const int err = OpenWithStatus(fd, path, O_RDONLY, &st)) {
        return err;
    }
    return ReadContent(fd.get(), static_cast<size_t>(st.st_size), out);
}

// On a read error, *out keeps its `size` bytes, partly filled. On success it is cut to the bytes
// actually read.
int ReadContent(int fd, size_t size, std::string *out) {
    out->assign(size, '\0');
    size_t got = 0;
    if (const int err = ReadAt(fd, 0, out->data(), out->size(), &got)) {
        return err;
    }
    out->resize(got);
    return 0;
}

int Backdate(int fd) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // The first entry (access time) is UTIME_OMIT and so left unchanged; only the modification
    // time is set.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {now.tv_sec - 2, now.tv_nsec}};
    return futimens(fd, times) == 0 ? 0 : errno;
}

int ReplaceFile(const std::string &path, std::string_view bytes, struct stat *stat_out) {
    RewriteTemp temp;
    if (const int err = temp.Begin(path)) {
        return err;
    }
    // For an existing target, its permission bits, including setuid, setgid and sticky, are kept
    // and its file-type bits are dropped.
    const mode_t mode = temp.target() == RewriteTarget::kOwn ? temp.targetStatus().st_mode & 07777 : 0644;
    if (const int err = WriteAt(temp.fd(), 0, bytes.data(), bytes.size())) {
        return err;
    }
    if (fchmod(temp.fd(), mode) != 0) {
        return errno;
    }
    if (stat_out != nullptr) {
        // Backdating before the rename means the status stored in *stat_out holds both the
        // backdated modification time and the change time that the rename sets.
        if (const int err = Backdate(temp.fd())) {
            return err;
        }
    }
    // The rename changes the inode change time: the status is taken after it,
    // on a descriptor of the file that outlives the rewrite's own.
    const qlib::UniqueFd kept(fcntl(temp.fd(), F_DUPFD_CLOEXEC, 0));
    if (!kept) {
        return errno;
    }
    if (const int err = temp.Commit()) {
        return err;
    }
    if (stat_out != nullptr && fstat(kept.get(), stat_out) != 0) {
        return errno;
    }
    return 0;
}

// The file is opened without O_TRUNC so that its old length survives. It is closed explicitly so
// that a failing close is reported; on earlier errors the UniqueFd closes it.
int OverwriteInPlace(const std::string &path, std::string_view bytes, char fill) {
    qlib::UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) {
        return errno;
    }
    if (const int err = OverwriteInPlace(fd.get(), bytes, fill)) {
        return err;
    }
    return close(fd.release()) == 0 ? 0 : errno;
}

// For example, an old size of 10 with bytes "abc" and fill ' ' writes "abc" followed by seven
// spaces, 10 bytes in all, with one WriteAt call from offset 0. Text longer than the file extends
// it.
int OverwriteInPlace(int fd, std::string_view bytes, char fill) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return errno;
    }
    const size_t old_size = static_cast<size_t>(st.st_size);
    std::string padded;
    if (bytes.size() < old_size) {
        padded.reserve(old_size);
        padded.append(bytes);
        padded.append(old_size - bytes.size(), fill);
        bytes = padded;
    }
    return WriteAt(fd, 0, bytes.data(), bytes.size());
}

// A link count of zero means the file was unlinked or renamed over. A failing fstat also drops the
// descriptor.
bool KeepIfLinked(qlib::UniqueFd &fd, struct stat *st) {
    if (fd && fstat(fd.get(), st) == 0 && st->st_nlink > 0) {
        return true;
    }
    fd.reset();
    return false;
}

int OpenWithStatus(qlib::UniqueFd &fd, const std::string &path, int flags, struct stat *st) {
    fd.reset(open(path.c_str(), flags | O_CLOEXEC));
    if (!fd || fstat(fd.get(), st) != 0) {
        return errno;
    }
    return 0;
}

// `flags` apply only when the file is opened again; a kept descriptor keeps the flags it was
// opened with.
int KeepOrOpen(qlib::UniqueFd &fd, const std::string &path, int flags, struct stat *st) {
    return KeepIfLinked(fd, st) ? 0 : OpenWithStatus(fd, path, flags, st);
}

Stamp MakeStamp(const struct stat &st) {
    Stamp stamp;
    stamp.known = true;
    stamp.size = static_cast<uint64_t>(st.st_size);
    stamp.ino = static_cast<uint64_t>(st.st_ino);
    stamp.mtime = st.st_mtim;
    stamp.ctime = st.st_ctim;
    return stamp;
}

// An unknown stamp never matches, so such a file always counts as changed. A new inode
// (replacement), a new size or modification time (a write) or a new change time (times set back)
// all fail the match.
bool StatMatches(const Stamp &stamp, const struct stat &st) {
    return stamp.known && stamp.size == static_cast<uint64_t>(st.st_size) &&
           stamp.ino == static_cast<uint64_t>(st.st_ino) && SameTime(stamp.mtime, st.st_mtim) &&
           SameTime(stamp.ctime, st.st_ctim);
}

}  // namespace platform::mtdsim
