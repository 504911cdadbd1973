// The inside of the MTD model (mtd_model.h describes what it does): its
// configuration and state, the files it keeps them in, and Flash, one
// request's view of the chip.
#pragma once

#include <endian.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/internal/raii.h"
#include "platform/mtd.h"
#include "platform/mtd_model.h"

namespace platform::mtdsim {

// ---- Files of the model -----------------------------------------------------

inline constexpr const char *kConfigName = "sim/mtd.conf";
inline constexpr const char *kFaultsName = "sim/faults.conf";
inline constexpr const char *kChipName = "sim/flash.img";
inline constexpr const char *kStateName = "sim/mtd.state";
inline constexpr const char *kLockName = "sim/mtd.lock";

inline constexpr uint64_t kChipSizeMax = 256ull << 20;
inline constexpr size_t kFisEntrySize = 256;
inline constexpr size_t kFisNameSize = 16;
inline constexpr size_t kFisStartOffset = 16;
inline constexpr size_t kFisSizeOffset = 24;
inline constexpr size_t kFisDatalenOffset = 32;
inline constexpr unsigned char kErased = 0xFF;

// Integers of the FIS directory, little-endian on flash.
inline uint32_t GetLe32(const char *at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return le32toh(value);
}
inline void PutLe32(char *at, uint32_t value) {
    const uint32_t stored = htole32(value);
    std::memcpy(at, &stored, sizeof stored);
}

// "DIR/dev/mtdN".
std::string PartitionPath(const std::string &dir, unsigned index);
// "/dev/mtdN", the appliance's name of the device.
std::string DeviceName(unsigned index);
// N of "/dev/mtdN" (or of any path ending in "dev/mtdN"), or -1.
int DeviceIndex(std::string_view path);

// ---- Plain file helpers (errno values as results, 0 on success) ------------

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// Lines key="value" (or key=value); blank lines and '#' comments skipped.
int ReadKeyValues(const std::string &path, KeyValues *out);
const std::string *FindValue(const KeyValues &values, std::string_view key);
// Whole decimal or 0x-hex number.
bool ParseNumber(std::string_view text, uint64_t *out);

// Reads count bytes at offset (short only at the end of the file: *got).
int ReadAt(int fd, uint64_t offset, void *buf, size_t count, size_t *got);
int WriteAt(int fd, uint64_t offset, const void *buf, size_t count);
int ReadWholeFile(const std::string &path, std::string *out);

// Replaces `path` with `bytes` through "path.XXXXXX" and a rename, keeping
// the old file's mode (0644 for a new file). With `stat_out`, the new file's
// modification time is set into the past (see Backdate) and its status after
// that is stored there.
int ReplaceFile(const std::string &path, std::string_view bytes, struct stat *stat_out = nullptr);

// Sets the file's modification time two seconds before now, so that any
// later write by another program gives it a different time.
int Backdate(int fd);

// ---- Configuration, state and faults ----------------------------------------

struct Config {
    uint32_t erase_size = 0;
    unsigned fis_index = 0;
    bool start_locked = false;
};
int LoadConfig(const std::string &dir, Config *out);

// What the model knows of a partition file as it last left it.
struct Stamp {
    bool known = false;
    uint64_t size = 0;
    uint64_t ino = 0;
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
    uint64_t hash = 0;  // ContentHash of the bytes
};
Stamp MakeStamp(const struct stat &st, uint64_t hash);
bool StatMatches(const Stamp &stamp, const struct stat &st);

enum Counter { kEraseCount, kWriteCount, kGeometryCount, kFisCount, kCounterKinds };

struct Partition {
    uint64_t offset = 0;  // on the chip
    uint64_t size = 0;
    Stamp stamp;
    unsigned counters[kCounterKinds] = {};
};

struct State {
    uint32_t base = 0;
    uint64_t chip_size = 0;
    std::vector<Partition> partitions;
    std::vector<uint8_t> locked;  // per erase block, 0 or 1
};
// ENOENT when there is no state yet.
int LoadState(const std::string &dir, State *out);
int SaveState(const std::string &dir, const State &state);

// The fault that the n-th request of a kind on a device meets: 0 or an errno
// (fail), and the byte to corrupt of a write (*corrupt set), from faults.conf.
struct FaultHit {
    int error = 0;
    bool corrupt = false;
    size_t corrupt_offset = 0;
};
int FindFault(const std::string &dir, Counter kind, unsigned device, unsigned nth, FaultHit *out);

// The text of a faults.conf line, and back.
std::string FormatFault(const Fault &fault);
bool ParseFault(std::string_view text, Fault *out);

// ---- Content hash -------------------------------------------------------------

// A hash of a file's bytes that a change of a few bytes can update: the sum
// of a hash of every 4 KiB block mixed with the block's number.
inline constexpr size_t kHashBlock = 4096;
// The sum over the blocks of `bytes`, the first of which is block number
// `first_block`.
uint64_t HashBlocks(uint64_t first_block, std::string_view bytes);
inline uint64_t ContentHash(std::string_view bytes) { return HashBlocks(0, bytes); }

// ---- Flash: one request ------------------------------------------------------

// One request's view of the model of the appliance DIR. Begin() takes the
// model's lock, loads the state (building it on the first run) and takes in
// changed partition files; Commit() saves the state. Every operation returns 0
// or an errno value. Offsets and lengths are within the partition.
class Flash {
public:
    Flash() = default;
    Flash(const Flash &) = delete;
    Flash &operator=(const Flash &) = delete;

    int Begin(const std::string &dir, bool check_contents);
    int Commit();

    const Config &config() const { return config_; }
    unsigned partition_count() const { return static_cast<unsigned>(state_.partitions.size()); }
    uint64_t PartitionSize(unsigned index) const { return state_.partitions[index].size; }

    // Counts a request of `kind` on the partition and returns its number.
    unsigned Count(unsigned index, Counter kind);

    int Read(unsigned index, uint64_t offset, void *buf, size_t count);
    // NOR programming of count bytes; `hit` may corrupt one of them.
    int Program(unsigned index, uint64_t offset, const void *data, size_t count, const FaultHit &hit);
    int Erase(unsigned index, uint64_t offset, uint64_t length);
    int SetLock(unsigned index, uint64_t offset, uint64_t length, bool locked);
    int Move(unsigned index, uint32_t start, uint32_t size);
    int RewriteFisEntry(unsigned index, const FIS_ENTRY_INFO &info);

private:
    struct ChangedFile {
        unsigned index;
        std::optional<std::string> bytes;
    };

    int Build();
    int OpenChip();
    int TakeInChanged(bool check_contents);
    int FindChange(unsigned index, bool check_contents, std::vector<ChangedFile> *changed);
    int ApplyToChip(uint64_t chip_offset, std::string_view bytes);
    int UpdateWindow(unsigned index, uint64_t chip_offset, std::string_view bytes, bool *whole);
    int ProjectWindow(unsigned index);
    uint64_t BlockCount() const;  // erase blocks of the chip
    bool RegionInside(unsigned index, uint64_t offset, uint64_t length) const;
    bool AnyLocked(uint64_t chip_offset, uint64_t length) const;

    std::string dir_;
    Config config_;
    State state_;
    qlib::UniqueFd lock_;
    qlib::UniqueFd chip_;
    std::vector<uint8_t> taking_in_;  // partitions whose files are being taken in
    bool loaded_ = false;             // state_ is complete and may be saved
    bool dirty_ = false;
};

// ---- The device -------------------------------------------------------------

// Opens the partition file at `path` (a real path "DIR/dev/mtdN") as a device
// of DIR's model. nullptr with errno.
std::unique_ptr<MtdDevice> OpenPartition(const std::string &path, int flags);

}  // namespace platform::mtdsim
