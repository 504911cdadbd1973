// The checksum list "checksum.quil" of a directory of system images: what the
// verifier and the tool that writes the lists must agree on, and the writer.
//
// A file line holds five words: CRC and SIZE as printed by a POSIX cksum,
// NAME (relative to the directory), OFFSET (the file's size plus the offset
// of the sample within the file) and SAMPLE (the sum of the four bytes at the
// sample offset). An optional last line "# Quilcksum SIZES OFFSETS SAMPLES"
// sums the sizes, OFFSET words and SAMPLE words of the file lines (32-bit).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qlib/error.h"

namespace checksum {

inline constexpr const char *kListName = "checksum.quil";
inline constexpr const char *kSummaryTag = "Quilcksum";
// Where the verifier keeps the output of one checksum command.
inline constexpr const char *kScratchFile = "/tmp/cksum.tmp";

// Result codes of the verifier. Beside these it returns the library's
// QLIB_ERR_OPEN (the list, a listed file or the scratch file), QLIB_ERR_STAT
// (a listed file) and QLIB_ERR_READ (a sample not read whole).
inline constexpr int kErrNoDirectory = QLIB_ERR_FORMAT_STRING;  // 0x3100: empty or missing directory path
inline constexpr int kErrCommand = QLIB_ERR_SIGNAL;             // 0x8100: the checksum command failed
inline constexpr int kErrBadOffset = 0x3200;  // the sample offset lies before the file
inline constexpr int kErrSeek = 0x2600;       // seeking to the sample failed
inline constexpr int kErrMismatch = 0x3800;   // a mismatch or a malformed line

// Longest words of a line: names, and every other word.
inline constexpr size_t kNameMax = 255;
inline constexpr size_t kWordMax = 15;
// Longest line read at once, its newline counted; a longer line is read in
// pieces, each taken as a line of its own.
inline constexpr size_t kLineMax = 511;

// Bytes summed into a sample.
inline constexpr int kSampleBytes = 4;

// Files that are not read. A sample of real bytes is at most 4 x 255 = 1020,
// so the device kinds get values above that; an empty file sums no bytes.
struct SpecialSample {
    int offset;
    int sample;
};
inline constexpr SpecialSample kBlockDeviceSample{1, 1021};
inline constexpr SpecialSample kCharDeviceSample{2, 1022};
inline constexpr SpecialSample kFifoSample{3, 1023};
inline constexpr int kEmptyFileSample = 0;

// The fixed sample of a block device, character device or FIFO; nullptr for
// every other kind of file.
inline const SpecialSample *SpecialSampleOf(mode_t mode) {
    if (S_ISBLK(mode)) {
        return &kBlockDeviceSample;
    }
    if (S_ISCHR(mode)) {
        return &kCharDeviceSample;
    }
    if (S_ISFIFO(mode)) {
        return &kFifoSample;
    }
    return nullptr;
}

// The CRC of POSIX cksum: CRC-32 with the polynomial 0x04C11DB7, most
// significant bit first, over the data followed by its length in as few bytes
// as it needs (least significant first), complemented.
class PosixCrc {
public:
    void Update(const void *data, size_t size);
    uint32_t Finish() const;

private:
    uint32_t crc_ = 0;
    uint64_t length_ = 0;
};

// One file line. Devices and FIFOs have CRC 0 and SIZE 0, symbolic links
// CRC 0 and the length of the link, as the verifier's checksum command
// prints them.
struct Entry {
    uint32_t crc = 0;
    int size = 0;
    std::string name;
    int offset = 0;  // OFFSET word
    int sample = 0;  // SAMPLE word
};

// The three sums of the summary line, in 32-bit arithmetic.
struct Totals {
    int32_t size = 0;
    int32_t offset = 0;
    int32_t sample = 0;
    void Add(int32_t fileSize, int32_t offsetWord, int32_t sampleWord);
};

// A sample offset chosen at random below `size` (0 for an empty file).
int RandomOffsetBelow(int size);

// Describes the file `name` of `dir` as the verifier will check it. The sample
// is taken `sampleOffset` bytes into the file (OFFSET = size + sampleOffset,
// kept within an int); a negative `sampleOffset` picks one at random below
// the file's size. Returns 0 or an error code: QLIB_ERR_BAD_ARGUMENT (a name
// that cannot be a word of the list), QLIB_ERR_STAT, QLIB_ERR_OPEN,
// QLIB_ERR_READ (also for directories and sockets, which cannot be
// checksummed), kErrMismatch (a file of 2 GiB or more, whose size an int
// cannot hold), or a code of the sample.
int Describe(std::string_view dir, std::string_view name, int sampleOffset, Entry *entry);

// "CRC SIZE NAME OFFSET SAMPLE\n".
std::string FormatLine(const Entry &entry);
// "# Quilcksum SIZES OFFSETS SAMPLES\n".
std::string FormatSummary(const Totals &totals);

// Writes dir/checksum.quil for `names` (crash-safe), with the summary line.
// `sampleOffset` as for Describe: random when negative. Returns 0 or the error
// code of the first file that cannot be described or of the write.
int WriteList(std::string_view dir, const std::vector<std::string> &names, int sampleOffset = -1);

}  // namespace checksum
