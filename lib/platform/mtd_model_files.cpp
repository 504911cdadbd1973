// Files of the MTD model: names, key-value files, whole-file replacement,
// positioned I/O and the content hash of partition files.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/mtd_model_internal.h"

namespace platform::mtdsim {

namespace {

std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

uint64_t Mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

uint64_t HashBlock(std::string_view block) {
    uint64_t h = 0x6A09E667F3BCC909ull ^ block.size();
    size_t i = 0;
    for (; i + 8 <= block.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, block.data() + i, sizeof word);
        h = (h ^ word) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 32;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, block.data() + i, block.size() - i);
    h = (h ^ tail) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 32);
}

}  // namespace

std::string PartitionPath(const std::string &dir, unsigned index) { return dir + "/dev/mtd" + std::to_string(index); }

std::string DeviceName(unsigned index) { return "/dev/mtd" + std::to_string(index); }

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
    return std::atoi(std::string(number).c_str());
}

int ReadKeyValues(const std::string &path, KeyValues *out) {
    std::string text;
    if (const int err = ReadWholeFile(path, &text)) {
        return err;
    }
    out->clear();
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = Trim(rest.substr(0, end));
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

const std::string *FindValue(const KeyValues &values, std::string_view key) {
    for (const auto &[k, v] : values) {
        if (k == key) {
            return &v;
        }
    }
    return nullptr;
}

bool ParseNumber(std::string_view text, uint64_t *out) {
    if (text.empty() || text.front() == '-' || text.front() == '+') {
        return false;
    }
    const std::string copy(text);
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(copy.c_str(), &end, 0);
    if (errno != 0 || end == copy.c_str() || *end != '\0') {
        return false;
    }
    *out = value;
    return true;
}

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

int ReadWholeFile(const std::string &path, std::string *out) {
    qlib::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0) {
        return errno;
    }
    out->assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    if (const int err = ReadAt(fd.get(), 0, out->data(), out->size(), &got)) {
        return err;
    }
    out->resize(got);
    return 0;
}

int Backdate(int fd) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {now.tv_sec - 2, now.tv_nsec}};
    return futimens(fd, times) == 0 ? 0 : errno;
}

int ReplaceFile(const std::string &path, std::string_view bytes, struct stat *stat_out) {
    mode_t mode = 0644;
    struct stat old {};
    if (stat(path.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    }
    std::string temp = path + ".XXXXXX";
    qlib::UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) {
        return errno;
    }
    qlib::ScopeGuard remove_temp([&temp] { unlink(temp.c_str()); });
    if (const int err = WriteAt(fd.get(), 0, bytes.data(), bytes.size())) {
        return err;
    }
    if (fchmod(fd.get(), mode) != 0) {
        return errno;
    }
    if (stat_out != nullptr) {
        if (const int err = Backdate(fd.get())) {
            return err;
        }
        if (fstat(fd.get(), stat_out) != 0) {
            return errno;
        }
    }
    if (close(fd.release()) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        return errno;
    }
    remove_temp.Dismiss();
    return 0;
}

uint64_t HashBlocks(uint64_t first_block, std::string_view bytes) {
    uint64_t sum = 0;
    for (uint64_t block = first_block; !bytes.empty(); ++block) {
        const std::string_view piece = bytes.substr(0, kHashBlock);
        sum += Mix(HashBlock(piece) ^ Mix(block + 1));
        bytes.remove_prefix(piece.size());
    }
    return sum;
}

Stamp MakeStamp(const struct stat &st, uint64_t hash) {
    Stamp stamp;
    stamp.known = true;
    stamp.size = static_cast<uint64_t>(st.st_size);
    stamp.ino = static_cast<uint64_t>(st.st_ino);
    stamp.mtime_sec = st.st_mtim.tv_sec;
    stamp.mtime_nsec = st.st_mtim.tv_nsec;
    stamp.hash = hash;
    return stamp;
}

bool StatMatches(const Stamp &stamp, const struct stat &st) {
    return stamp.known && stamp.size == static_cast<uint64_t>(st.st_size) &&
           stamp.ino == static_cast<uint64_t>(st.st_ino) && stamp.mtime_sec == st.st_mtim.tv_sec &&
           stamp.mtime_nsec == st.st_mtim.tv_nsec;
}

}  // namespace platform::mtdsim
