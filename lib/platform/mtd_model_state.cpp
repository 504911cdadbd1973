// The MTD model's configuration (mtd.conf), state (mtd.state) and injected
// faults (faults.conf).
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <utility>

#include "platform/mtd_model_internal.h"

namespace platform::mtdsim {

namespace {

constexpr const char *kCounterKeys[kCounterKinds] = {"erase", "write", "geometry", "fis", "request"};

struct FaultKindName {
    FaultKind kind;
    std::string_view name;
};
// The exact first word of a faults.conf line for each kind; ParseFault matches on it and
// FormatFault maps a kind back to it.
constexpr FaultKindName kFaultKinds[] = {
    {FaultKind::kErase, "erase"}, {FaultKind::kWrite, "write"}, {FaultKind::kGeometry, "geometry"},
    {FaultKind::kFis, "fis"},     {FaultKind::kCorrupt, "corrupt"}, {FaultKind::kCut, "cut"},
};

struct ErrnoName {
    int error;
    std::string_view name;
};
// Symbolic errno names that ParseErrno accepts, case-sensitive, in addition to plain numbers.
constexpr ErrnoName kErrnoNames[] = {
    {EIO, "EIO"},       {EPERM, "EPERM"},         {EACCES, "EACCES"}, {EINVAL, "EINVAL"}, {ENOSPC, "ENOSPC"},
    {EBUSY, "EBUSY"},   {ETIMEDOUT, "ETIMEDOUT"}, {EROFS, "EROFS"},   {ENOMEM, "ENOMEM"}, {ENODEV, "ENODEV"},
    {ENXIO, "ENXIO"},   {EFAULT, "EFAULT"},       {EAGAIN, "EAGAIN"},
};

// Splits on spaces and tabs only, and runs of blanks count as one: " a\t b " gives {"a", "b"}, and
// blank text gives none. The views point into `text`.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    constexpr std::string_view kBlanks = " \t";
    while (true) {
        const size_t first = text.find_first_not_of(kBlanks);
        if (first == std::string_view::npos) {
            return words;
        }
        text.remove_prefix(first);
        // find_first_of returns npos for the last word, which min turns into the rest of the text.
        const size_t end = std::min(text.find_first_of(kBlanks), text.size());
        words.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
}

// Takes the same C-style forms as ParseNumber and rejects anything above UINT32_MAX, e.g.
// "0x100000000".
bool ParseU32(std::string_view text, uint32_t *out) {
    uint64_t value = 0;
    if (!ParseNumber(text, &value) || value > UINT32_MAX) {
        return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

// Names are tried first, then a number from 1 to 4095. "EIO" and "5" are both accepted; "0", "eio"
// and "4096" are rejected.
bool ParseErrno(std::string_view text, int *out) {
    for (const auto &[error, name] : kErrnoNames) {
        if (name == text) {
            *out = error;
            return true;
        }
    }
    uint32_t value = 0;
    if (!ParseU32(text, &value) || value == 0 || value > 4095) {
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

// Matching is exact and lowercase only, so "Yes" or "TRUE" leaves the value false.
bool IsTrue(std::string_view text) { return text == "1" || text == "yes" || text == "true"; }

// Key(2, "start") gives "mtd2.start".
std::string Key(unsigned index, std::string_view field) {
    return "mtd" + std::to_string(index) + "." + std::string(field);
}

// "SIZE INODE MTIME_SEC MTIME_NSEC CTIME_SEC CTIME_NSEC", empty when unknown.
constexpr size_t kStampWords = 6;
// The stamps of earlier versions of the model ended in a content hash in
// place of the inode change time; such a stamp reads as unknown, so that the
// file is taken in once and stamped again.
constexpr size_t kOldStampWords = 5;

// An unknown stamp is written as an empty string, which ParseStamp reads back as unknown. Both
// times are written as seconds and nanoseconds in decimal.
std::string FormatStamp(const Stamp &stamp) {
    if (!stamp.known) {
        return "";
    }
    char text[160];
    std::snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 " %lld %ld %lld %ld", stamp.size, stamp.ino,
                  static_cast<long long>(stamp.mtime.tv_sec), stamp.mtime.tv_nsec,
                  static_cast<long long>(stamp.ctime.tv_sec), stamp.ctime.tv_nsec);
    return text;
}

// The stamp is reset to unknown first. Empty text and five-word stamps succeed as unknown; any
// other count but six fails. Because ParseNumber is used, hexadecimal words are also accepted.
bool ParseStamp(std::string_view text, Stamp *out) {
    const std::vector<std::string_view> words = Words(text);
    *out = Stamp{};
    if (words.empty() || words.size() == kOldStampWords) {
        return true;
    }
    uint64_t numbers[kStampWords] = {};
    if (words.size() != kStampWords) {
        return false;
    }
    for (size_t i = 0; i < kStampWords; ++i) {
        if (!ParseNumber(words[i], &numbers[i])) {
            return false;
        }
    }
    out->known = true;
    out->size = numbers[0];
    out->ino = numbers[1];
    out->mtime = {static_cast<time_t>(numbers[2]), static_cast<long>(numbers[3])};
    out->ctime = {static_cast<time_t>(numbers[4]), static_cast<long>(numbers[5])};
    return true;
}

// A state written before the model counted every request lacks the last count.
bool ParseCounters(std::string_view text, unsigned *counters) {
    const std::vector<std::string_view> words = Words(text);
    if (words.size() != kCounterKinds && words.size() != kCounterKinds - 1) {
        return false;
    }
    for (size_t i = 0; i < words.size(); ++i) {
        uint32_t value = 0;
        if (!ParseU32(words[i], &value)) {
            return false;
        }
        counters[i] = value;
    }
    return true;
}

// start is an address on the chip's bus; the offset is start minus base. Example: base 0x1000000,
// start 0x1040000, size 0x20000 and chip 0x800000 give offset 0x40000, which ends at 0x60000,
// inside the chip. The sum is taken in 64 bits so that it cannot wrap. `state` must already hold
// base and chip_size.
bool ParsePartition(const KeyValues &values, unsigned index, const State &state, Partition *out) {
    const std::string *start = FindValue(values, Key(index, "start"));
    const std::string *size = FindValue(values, Key(index, "size"));
    const std::string *stamp = FindValue(values, Key(index, "stamp"));
    const std::string *requests = FindValue(values, Key(index, "requests"));
    uint32_t address = 0;
    uint32_t bytes = 0;
    if (start == nullptr || size == nullptr || stamp == nullptr || requests == nullptr || !ParseU32(*start, &address) ||
        !ParseU32(*size, &bytes) || address < state.base || address - state.base + uint64_t{bytes} > state.chip_size) {
        return false;
    }
    out->offset = address - state.base;
    out->size = bytes;
    return ParseStamp(*stamp, &out->stamp) && ParseCounters(*requests, out->counters);
}

// One character per erase block. An empty string gives no entries; the length is not checked
// against the chip's block count here.
bool ParseLocks(std::string_view text, std::vector<uint8_t> *out) {
    out->clear();
    for (const char c : text) {
        if (c != '0' && c != '1') {
            return false;
        }
        out->push_back(c == '1' ? 1 : 0);
    }
    return true;
}

// Corrupt faults count against write requests, because they damage a byte of a write. Cut faults
// count against every request.
Counter CounterOf(FaultKind kind) {
    switch (kind) {
        case FaultKind::kErase:
            return kEraseCount;
        case FaultKind::kGeometry:
            return kGeometryCount;
        case FaultKind::kFis:
            return kFisCount;
        case FaultKind::kCut:
            return kRequestCount;
        case FaultKind::kWrite:
        case FaultKind::kCorrupt:
            break;
    }
    return kWriteCount;
}

}  // namespace

// A missing mtd.conf gives ENODEV. erasesize must be a nonzero 32-bit number, and fisdevice must
// name a device as DeviceIndex reads it. locked is optional and true only for "1", "yes" or
// "true". On EINVAL, out->erase_size may already be set.
int LoadConfig(const std::string &dir, Config *out) {
    KeyValues values;
    if (const int err = ReadKeyValues(dir + "/" + kConfigName, &values)) {
        return err == ENOENT ? ENODEV : err;
    }
    const std::string *erase_size = FindValue(values, "erasesize");
    const std::string *fis_device = FindValue(values, "fisdevice");
    const std::string *locked = FindValue(values, "locked");
    if (erase_size == nullptr || fis_device == nullptr || !ParseU32(*erase_size, &out->erase_size) ||
        out->erase_size == 0 || DeviceIndex(*fis_device) < 0) {
        return EINVAL;
    }
    out->fis_index = static_cast<unsigned>(DeviceIndex(*fis_device));
    out->start_locked = locked != nullptr && IsTrue(*locked);
    return 0;
}

int LoadState(const std::string &dir, State *out) {
    std::string text;
    if (const int err = ReadWholeFile(dir + "/" + kStateName, &text)) {
        return err;
    }
    return ParseState(text, out);
}

// base and chipsize are parsed before the partitions, because ParsePartition checks each partition
// against them. The chip may not exceed kChipSizeMax (256 MiB), and there may be at most 1000
// partitions.
int ParseState(std::string_view text, State *out) {
    KeyValues values;
    if (const int err = ParseKeyValues(text, &values)) {
        return err;
    }
    const std::string *base = FindValue(values, "base");
    const std::string *chip_size = FindValue(values, "chipsize");
    const std::string *count = FindValue(values, "partitions");
    const std::string *locks = FindValue(values, "locks");
    uint32_t partitions = 0;
    if (base == nullptr || chip_size == nullptr || count == nullptr || locks == nullptr ||
        !ParseU32(*base, &out->base) || !ParseNumber(*chip_size, &out->chip_size) ||
        out->chip_size > kChipSizeMax || !ParseU32(*count, &partitions) || partitions > 1000 ||
        !ParseLocks(*locks, &out->locked)) {
        return EINVAL;
    }
    out->partitions.assign(partitions, Partition{});
    for (unsigned i = 0; i < partitions; ++i) {
        if (!ParsePartition(values, i, *out, &out->partitions[i])) {
            return EINVAL;
        }
    }
    return 0;
}

// Every value is written in quotes, which ParseKeyValues strips, and addresses are written as 0x
// plus eight hex digits, which ParseNumber reads back, e.g. mtd0.start="0x01000000". All five
// counters are always written. The leading '#' line is skipped when the text is parsed.
std::string FormatState(const State &state) {
    std::string text = "# The MTD model's state; remove it (with flash.img) to start again from the FIS directory.\n";
    const auto add = [&text](const std::string &key, const std::string &value) {
        text.append(key).append("=\"").append(value).append("\"\n");
    };
    char address[16];
    std::snprintf(address, sizeof address, "0x%08" PRIX32, state.base);
    add("base", address);
    add("chipsize", std::to_string(state.chip_size));
    add("partitions", std::to_string(state.partitions.size()));
    std::string locks;
    for (const uint8_t bit : state.locked) {
        locks += bit != 0 ? '1' : '0';
    }
    add("locks", locks);
    for (unsigned i = 0; i < state.partitions.size(); ++i) {
        const Partition &part = state.partitions[i];
        std::snprintf(address, sizeof address, "0x%08" PRIX64, state.base + part.offset);
        add(Key(i, "start"), address);
        add(Key(i, "size"), std::to_string(part.size));
        add(Key(i, "stamp"), FormatStamp(part.stamp));
        std::string requests;
        for (size_t k = 0; k < kCounterKinds; ++k) {
            requests.append(k == 0 ? "" : " ").append(std::to_string(part.counters[k]));
        }
        add(Key(i, "requests"), requests);
    }
    return text;
}

// Writes "KIND DEVICE NTH ARG", where ARG is the byte offset for corrupt and cut faults and the
// errno as a number, not a name, for the others. ParseFault reads this form back.
std::string FormatFault(const Fault &fault) {
    std::string_view kind;
    for (const auto &[k, name] : kFaultKinds) {
        if (k == fault.kind) {
            kind = name;
        }
    }
    const bool counts_bytes = fault.kind == FaultKind::kCorrupt || fault.kind == FaultKind::kCut;
    const size_t arg = counts_bytes ? fault.offset : static_cast<size_t>(fault.error);
    return std::string(kind) + " " + fault.device + " " + std::to_string(fault.nth) + " " + std::to_string(arg);
}

// Takes three or four words: an exact kind name, a device path that DeviceIndex accepts, an nth of
// at least 1, and an optional argument. For example, "corrupt /dev/mtd1 2 0x10" gives a corrupt
// fault on the second write at byte 16.
bool ParseFault(std::string_view text, Fault *out) {
    const std::vector<std::string_view> words = Words(text);
    if (words.size() < 3 || words.size() > 4) {
        return false;
    }
    const auto *kind = std::find_if(std::begin(kFaultKinds), std::end(kFaultKinds),
                                    [&words](const FaultKindName &k) { return k.name == words[0]; });
    uint32_t nth = 0;
    if (kind == std::end(kFaultKinds) || DeviceIndex(words[1]) < 0 || !ParseU32(words[2], &nth) || nth == 0) {
        return false;
    }
    *out = Fault{};
    out->kind = kind->kind;
    out->device = std::string(words[1]);
    out->nth = nth;
    if (words.size() == 4) {
        uint64_t offset = 0;
        const bool counts_bytes = out->kind == FaultKind::kCorrupt || out->kind == FaultKind::kCut;
        if (counts_bytes ? !ParseNumber(words[3], &offset) : !ParseErrno(words[3], &out->error)) {
            return false;
        }
        out->offset = static_cast<size_t>(offset);
    }
    return true;
}

// A missing faults.conf means no faults: success with an empty hit. Only values are parsed and
// keys are ignored, and one bad line fails the whole lookup with EINVAL. Devices are compared by
// index, so "/dev/mtd1" and "DIR/dev/mtd1" match the same device. All matching lines are merged,
// and a later line overrides an earlier one of the same kind.
int FindFault(const std::string &dir, Counter kind, unsigned device, unsigned nth, FaultHit *out) {
    *out = FaultHit{};
    KeyValues values;
    if (const int err = ReadKeyValues(dir + "/" + kFaultsName, &values)) {
        return err == ENOENT ? 0 : err;
    }
    for (const auto &[key, value] : values) {
        Fault fault;
        if (!ParseFault(value, &fault)) {
            return EINVAL;
        }
        if (CounterOf(fault.kind) != kind || DeviceIndex(fault.device) != static_cast<int>(device) ||
            fault.nth != nth) {
            continue;
        }
        if (fault.kind == FaultKind::kCorrupt) {
            out->corrupt = true;
            out->corrupt_offset = fault.offset;
        } else if (fault.kind == FaultKind::kCut) {
            out->cut = true;
            out->cut_bytes = fault.offset;
        } else {
            out->error = fault.error;
        }
    }
    return 0;
}

}  // namespace platform::mtdsim
