// Verification of a directory against its checksum list "checksum.quil":
// every listed file must have the listed CRC and size (as the system's cksum
// prints them) and the listed sample, and the optional summary line must hold
// the sums of the file lines. Nothing is logged: the caller reports the code.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "platform/command.h"
#include "platform/path.h"
#include "platform/shared.h"
#include "qlib/base/fd_io.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/str.h"
#include "updater/common/execute.h"
#include "updater/flash/checksum_list.h"
#include "updater/flash/flash.h"

namespace {

using checksum::kErrBadOffset;
using checksum::kErrCommand;
using checksum::kErrMismatch;
using checksum::kErrNoDirectory;
using checksum::kErrSeek;

// Records `code` in the error record at this place and yields it.
#define CHECKSUM_FAIL(code) (QLIB_RAISE(code), (code))

// The scratch file's mode, as a redirection of the shell made it.
constexpr mode_t kScratchMode = 0644;

// Splits a line into words: blanks and tabs separate them, a word ends at a
// blank, tab, newline or the end of the text, or when it reaches its longest.
class WordReader {
public:
    explicit WordReader(const char *text) : p_(text) {}

    // The next word, or an empty one when the line has no more.
    std::string_view Next(size_t max = checksum::kWordMax) {
        while (*p_ == ' ' || *p_ == '\t') {
            ++p_;
        }
        const char *start = p_;
        while (*p_ != '\0' && *p_ != ' ' && *p_ != '\t' && *p_ != '\n' && static_cast<size_t>(p_ - start) < max) {
            ++p_;
        }
        return {start, static_cast<size_t>(p_ - start)};
    }

private:
    const char *p_;
};

// A decimal word as a 32-bit int (leading digits only, like atoi); nullopt
// when its number does not fit 32 bits.
std::optional<int32_t> NumberOf(std::string_view word) { return qlib::ParseLeadingNumber<int32_t>(word); }

struct FileLine {
    std::string crc;
    std::string size;
    std::string name;
    int offset;
    int sample;
};

std::optional<FileLine> ParseFileLine(const char *line) {
    WordReader words(line);
    const std::string_view crc = words.Next();
    const std::string_view size = words.Next();
    const std::string_view name = words.Next(checksum::kNameMax);
    const std::string_view offset = words.Next();
    const std::string_view sample = words.Next();
    if (crc.empty() || size.empty() || name.empty() || offset.empty() || sample.empty()) {
        return std::nullopt;
    }
    const std::optional<int32_t> offsetNumber = NumberOf(offset);
    const std::optional<int32_t> sampleNumber = NumberOf(sample);
    if (!offsetNumber || !sampleNumber) {
        return std::nullopt;
    }
    return FileLine{std::string(crc), std::string(size), std::string(name), *offsetNumber, *sampleNumber};
}

// The summary after its "#": the tag and the three sums.
bool SummaryMatches(const char *text, const checksum::Totals &totals) {
    WordReader words(text);
    if (words.Next() != checksum::kSummaryTag) {
        return false;
    }
    const std::array<int32_t, 3> expected{totals.size, totals.offset, totals.sample};
    for (const int32_t sum : expected) {
        const std::string_view word = words.Next();
        if (word.empty() || NumberOf(word) != std::optional<int32_t>(sum)) {
            return false;
        }
    }
    return true;
}

// The scratch file in "/tmp", where a name may be planted: opened through
// the shared-place open, never through a link.
qlib::UniqueFd OpenScratch(bool write) {
    const std::string_view path = checksum::kScratchFile;
    const size_t slash = path.rfind('/');
    platform::SharedOpen how;
    if (write) {
        how.flags = O_WRONLY | O_CREAT | O_TRUNC;
        how.mode = kScratchMode;
        how.planted = platform::Planted::kReplace;
    }
    return platform::OpenShared(path.substr(0, slash), path.substr(slash + 1), how, nullptr);
}

// Leaves "CRC SIZE" of the file in the scratch file, as the appliance's
// cksum prints them; false when that cksum failed or the scratch file could
// not be written. Devices and FIFOs are not read, and a symbolic link is
// described by its length.
bool WriteChecksum(const std::string &path, const struct stat &st) {
    std::string text;
    bool ran = true;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode)) {
        text = "0 0\n";
    } else if (S_ISLNK(st.st_mode)) {
        text = "0 " + std::to_string(st.st_size) + "\n";
    } else {
        const platform::Command cksum{"/usr/bin/cksum", {"-o", "3", AppliancePath(path)}};
        ran = platform::RunCommandCapture(cksum, &text) == 0;
    }
    const qlib::UniqueFd scratch = OpenScratch(true);
    if (!scratch) {
        return false;
    }
    return qlib::WriteAll(scratch.get(), text) && ran;
}

// Checks one listed file; 0 or the code of the first difference. `pSize`
// receives the file's size.
int VerifyFile(const std::string &dir, const FileLine &line, int *pSize) {
    const std::string path = dir + "/" + line.name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return CHECKSUM_FAIL(QLIB_ERR_STAT);
    }
    if (!WriteChecksum(path, st)) {
        return CHECKSUM_FAIL(kErrCommand);
    }
    int offset = line.offset;
    int sample = 0;
    int size = 0;
    if (const int code = QUILChecksumSample(path.c_str(), &offset, &sample, &size); code != 0) {
        return code;
    }
    if (line.sample != sample || NumberOf(line.size) != std::optional<int32_t>(size)) {
        return CHECKSUM_FAIL(kErrMismatch);
    }
    if (const int code = QUILChecksumCompare(line.crc.c_str(), line.size.c_str()); code != 0) {
        return code;
    }
    *pSize = size;
    return 0;
}

// Where the sample of a regular file is read: an offset whose four bytes
// would run past the end moves back.
int64_t SampleStart(int64_t offset, int64_t size) {
    if (offset + checksum::kSampleBytes <= size) {
        return offset;
    }
    if (offset > checksum::kSampleBytes - 1) {
        return offset - checksum::kSampleBytes;
    }
    return size >= checksum::kSampleBytes ? size - checksum::kSampleBytes : 0;
}

// Reads the sample of a regular file of `size` bytes; `pOffset` carries the
// offset in and where it was read out.
int ReadSample(const std::string &path, int size, int *pOffset, int *pSample) {
    qlib::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return CHECKSUM_FAIL(QLIB_ERR_OPEN);
    }
    const int64_t start = SampleStart(*pOffset, size);
    if (lseek(fd.get(), start, SEEK_SET) != start) {
        return CHECKSUM_FAIL(kErrSeek);
    }
    std::array<unsigned char, checksum::kSampleBytes> bytes{};
    const auto wanted = static_cast<ssize_t>(std::min(size, checksum::kSampleBytes));
    if (read(fd.get(), bytes.data(), wanted) != wanted) {
        return CHECKSUM_FAIL(QLIB_ERR_READ);
    }
    int sum = 0;
    for (const unsigned char byte : bytes) {
        sum += byte;
    }
    *pOffset = static_cast<int>(start);
    *pSample = sum;
    return 0;
}

}  // namespace

int QUILChecksumVerifyDir(const char *szDir) {
    if (szDir == nullptr || szDir[0] == '\0') {
        return CHECKSUM_FAIL(kErrNoDirectory);
    }
    return QUILChecksumListVerify(szDir);
}

int QUILChecksumListVerify(const char *szDir) {
    if (szDir == nullptr || szDir[0] == '\0') {
        return CHECKSUM_FAIL(kErrNoDirectory);
    }
    const std::string dir = platform::Resolve(szDir);
    qlib::UniqueFile list(std::fopen((dir + "/" + checksum::kListName).c_str(), "re"));
    if (!list) {
        return CHECKSUM_FAIL(QLIB_ERR_OPEN);
    }
    checksum::Totals totals;
    bool verified = false;
    char line[checksum::kLineMax + 1];
    while (std::fgets(line, sizeof line, list.get()) != nullptr) {
        if (line[0] == '\n' || line[0] == '\0') {
            return CHECKSUM_FAIL(kErrMismatch);
        }
        if (line[0] == '#') {
            if (!SummaryMatches(line + 1, totals)) {
                return CHECKSUM_FAIL(kErrMismatch);
            }
            break;  // nothing after the summary is read
        }
        const std::optional<FileLine> fileLine = ParseFileLine(line);
        if (!fileLine) {
            return CHECKSUM_FAIL(kErrMismatch);
        }
        int size = 0;
        if (const int code = VerifyFile(dir, *fileLine, &size); code != 0) {
            return code;
        }
        verified = true;
        if (std::feof(list.get()) || std::ferror(list.get())) {
            break;
        }
        totals.Add(size, fileLine->offset, fileLine->sample);
    }
    return verified ? 0 : CHECKSUM_FAIL(kErrMismatch);
}

int QUILChecksumSample(const char *szPath, int *pOffset, int *pSample, int *pSize) {
    if (szPath == nullptr || pOffset == nullptr || pSample == nullptr || pSize == nullptr) {
        return CHECKSUM_FAIL(QLIB_ERR_BAD_ARGUMENT);
    }
    const std::string path = platform::Resolve(szPath);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return CHECKSUM_FAIL(QLIB_ERR_STAT);
    }
    if (const checksum::SpecialSample *special = checksum::SpecialSampleOf(st.st_mode)) {
        *pSize = 0;
        *pOffset = special->offset;
        *pSample = special->sample;
        return 0;
    }
    if (st.st_size > INT_MAX) {
        return CHECKSUM_FAIL(kErrMismatch);  // a size no list can hold
    }
    const int size = static_cast<int>(st.st_size);
    if (size == 0) {
        *pSize = 0;
        *pOffset = 0;
        *pSample = checksum::kEmptyFileSample;
        return 0;
    }
    int offset = *pOffset >= 0 ? *pOffset - size : checksum::RandomOffsetBelow(size);
    if (offset < 0) {
        return CHECKSUM_FAIL(kErrBadOffset);
    }
    int sample = offset;  // a symbolic link is not read: its sample is the offset
    if (!S_ISLNK(st.st_mode)) {
        if (const int code = ReadSample(path, size, &offset, &sample); code != 0) {
            return code;
        }
    }
    *pSize = size;
    *pOffset = offset;
    *pSample = sample;
    return 0;
}

int QUILChecksumCompare(const char *szCrc, const char *szSize) {
    if (szCrc == nullptr || szSize == nullptr) {
        return CHECKSUM_FAIL(QLIB_ERR_BAD_ARGUMENT);
    }
    qlib::UniqueFd scratchFd = OpenScratch(false);
    qlib::UniqueFile scratch(scratchFd ? fdopen(scratchFd.get(), "re") : nullptr);
    if (!scratch) {
        return CHECKSUM_FAIL(QLIB_ERR_OPEN);
    }
    scratchFd.release();
    char line[checksum::kLineMax + 1];
    if (std::fgets(line, sizeof line, scratch.get()) == nullptr || line[0] == '\0' || line[0] == '\n') {
        return CHECKSUM_FAIL(kErrMismatch);
    }
    WordReader words(line);
    if (words.Next() != szCrc || words.Next() != szSize) {
        return CHECKSUM_FAIL(kErrMismatch);
    }
    return 0;
}

int checksum::RandomOffsetBelow(int size) {
    if (size <= 0) {
        return 0;
    }
    static std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, size - 1)(generator);
}
