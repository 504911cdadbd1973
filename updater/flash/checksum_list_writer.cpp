// Writing checksum lists: the line of one file, the summary line, and the
// whole list of a directory. The CRC is computed here, as POSIX cksum
// computes it, so that what the verifier's cksum prints matches the list.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/base/rewrite.h"
#include "updater/flash/checksum_list.h"
#include "updater/flash/flash.h"

namespace checksum {

namespace {

// Records `code` in the error record at this place and yields it.
#define CHECKSUM_FAIL(code) (QLIB_RAISE(code), (code))

constexpr uint32_t kCrcPolynomial = 0x04C11DB7;

// Entry i is the register after byte i goes through eight most-significant-bit-first steps from i
// << 24. For i = 1 the bit reaches the top after seven shifts and the eighth brings in the
// polynomial, so table[1] = 0x04C11DB7.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < table.size(); ++i) {
        uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ kCrcPolynomial : crc << 1;
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// One input byte: the register's top byte, XORed with it, picks the table entry, and the register
// moves up eight bits. Nothing is reflected, unlike the zlib CRC-32.
constexpr uint32_t CrcStep(uint32_t crc, uint8_t byte) { return (crc << 8) ^ kCrcTable[((crc >> 24) ^ byte) & 0xFF]; }

// A name must stay one word of a file line and must not read as the summary.
bool IsListableName(std::string_view name) {
    // A leading '#' would read as the summary line, and blanks or newlines would split the name
    // into several words. The view has length 4 so that NUL is searched for, not taken as the end
    // of the literal.
    return !name.empty() && name.size() <= kNameMax && name.front() != '#' &&
           name.find_first_of(std::string_view(" \t\n\0", 4)) == std::string_view::npos;
}

// The CRC and the length of a regular file.
int ChecksumRegularFile(const std::string &path, uint32_t *pCrc, int64_t *pLength) {
    qlib::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return CHECKSUM_FAIL(QLIB_ERR_OPEN);
    }
    PosixCrc crc;
    int64_t length = 0;
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        const ssize_t n = read(fd.get(), buffer.data(), buffer.size());
        // A read cut short by a signal is retried; any other error returns QLIB_ERR_READ with
        // *pCrc and *pLength left unchanged.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return CHECKSUM_FAIL(QLIB_ERR_READ);
        }
        if (n == 0) {
            break;
        }
        crc.Update(buffer.data(), static_cast<size_t>(n));
        // Counted in 64 bits so that a file longer than INT_MAX is refused by the caller instead
        // of wrapping.
        length += n;
    }
    *pCrc = crc.Finish();
    *pLength = length;
    return 0;
}

// CRC and size as the verifier's checksum command reports them for the file.
int CrcAndSize(const std::string &path, const struct stat &st, Entry *entry) {
    if (SpecialSampleOf(st.st_mode) != nullptr) {
        entry->crc = 0;
        entry->size = 0;
        return 0;
    }
    if (S_ISLNK(st.st_mode)) {
        entry->crc = 0;
        // lstat gives a link the length of the path it holds; the link is not followed.
        entry->size = static_cast<int>(st.st_size);
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        return CHECKSUM_FAIL(QLIB_ERR_READ);  // directories and sockets have no checksum
    }
    int64_t length = 0;
    if (const int code = ChecksumRegularFile(path, &entry->crc, &length); code != 0) {
        return code;
    }
    // Checked again after reading, since the file may have grown past the size lstat reported.
    if (length > INT_MAX) {
        return CHECKSUM_FAIL(kErrMismatch);
    }
    entry->size = static_cast<int>(length);
    return 0;
}

}  // namespace

void PosixCrc::Update(const void *data, size_t size) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; ++i) {
        crc_ = CrcStep(crc_, bytes[i]);
    }
    length_ += size;
}

// With no data the length loop does nothing and the result is ~0 = 4294967295; a length of 300
// (0x12C) appends 0x2C, then 0x01.
uint32_t PosixCrc::Finish() const {
    uint32_t crc = crc_;
    for (uint64_t length = length_; length != 0; length >>= 8) {
        crc = CrcStep(crc, static_cast<uint8_t>(length & 0xFF));
    }
    return ~crc;
}

// Adding as unsigned avoids signed overflow; INT32_MAX plus 1 comes out as INT32_MIN.
void Totals::Add(int32_t fileSize, int32_t offsetWord, int32_t sampleWord) {
    // 32-bit sums that wrap around, as the verifier adds them.
    size = static_cast<int32_t>(static_cast<uint32_t>(size) + static_cast<uint32_t>(fileSize));
    offset = static_cast<int32_t>(static_cast<uint32_t>(offset) + static_cast<uint32_t>(offsetWord));
    sample = static_cast<int32_t>(static_cast<uint32_t>(sample) + static_cast<uint32_t>(sampleWord));
}

int Describe(std::string_view dir, std::string_view name, int sampleOffset, Entry *entry) {
    if (!IsListableName(name) || entry == nullptr) {
        return CHECKSUM_FAIL(QLIB_ERR_BAD_ARGUMENT);
    }
    const std::string path = platform::Resolve(dir) + "/" + std::string(name);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return CHECKSUM_FAIL(QLIB_ERR_STAT);
    }
    if (st.st_size > INT_MAX) {
        return CHECKSUM_FAIL(kErrMismatch);
    }
    // Filled locally and moved out only at the end, so *entry keeps its old value on every
    // failure.
    Entry described;
    described.name = std::string(name);
    if (const int code = CrcAndSize(path, st, &described); code != 0) {
        return code;
    }
    const int offset = sampleOffset >= 0 ? sampleOffset : RandomOffsetBelow(described.size);
    // described.size is at least 0, so INT_MAX - size cannot overflow. Size 100 with offset 40
    // gives 140; size INT_MAX - 10 with offset 50 is clamped to INT_MAX.
    int offsetWord = described.size + std::min(offset, INT_MAX - described.size);
    int sampleSize = 0;
    // The sample function takes the OFFSET word and may change it; the changed value is kept only
    // for devices and FIFOs.
    int effectiveOffset = offsetWord;
    if (const int code = QUILChecksumSample(path.c_str(), &effectiveOffset, &described.sample, &sampleSize);
        code != 0) {
        return code;
    }
    if (SpecialSampleOf(st.st_mode) != nullptr) {
        offsetWord = effectiveOffset;  // the fixed offset of the kind
    }
    described.offset = offsetWord;
    *entry = std::move(described);
    return 0;
}

std::string FormatLine(const Entry &entry) {
    return std::to_string(entry.crc) + " " + std::to_string(entry.size) + " " + entry.name + " " +
           std::to_string(entry.offset) + " " + std::to_string(entry.sample) + "\n";
}

// The sums print as signed decimals, so one that wrapped shows as negative.
std::string FormatSummary(const Totals &totals) {
    return std::string("# ") + kSummaryTag + " " + std::to_string(totals.size) + " " + std::to_string(totals.offset) +
           " " + std::to_string(totals.sample) + "\n";
}

// The list is built in memory first, so a file that cannot be described returns before
// dir/checksum.quil is opened. With no names the list is the summary alone, "# Quilcksum 0 0 0".
int WriteList(std::string_view dir, const std::vector<std::string> &names, int sampleOffset) {
    std::string content;
    Totals totals;
    for (const std::string &name : names) {
        Entry entry;
        if (const int code = Describe(dir, name, sampleOffset, &entry); code != 0) {
            return code;
        }
        content += FormatLine(entry);
        totals.Add(entry.size, entry.offset, entry.sample);
    }
    content += FormatSummary(totals);

    qlib::FileRewrite rewrite;
    const std::string target = platform::Resolve(dir) + "/" + kListName;
    if (const int code = rewrite.Begin(target, qlib::FileRewrite::Missing::kCreate); code != 0) {
        return code;
    }
    if (std::fputs(content.c_str(), rewrite.out()) < 0) {
        return CHECKSUM_FAIL(QLIB_ERR_WRITE);
    }
    return rewrite.Commit();
}

}  // namespace checksum
