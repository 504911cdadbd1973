// The inside of the MTD model (mtd_model.h describes what it does): its
// configuration and state, the files it keeps them in, and Flash, one
// request's view of the chip.
#pragma once

#include <endian.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/include/qlib/base/raii.h"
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
inline constexpr size_t kFisEntrySize = sizeof(FIS_ENTRY);
inline constexpr size_t kFisNameSize = sizeof(FIS_ENTRY::name);
inline constexpr size_t kFisStartOffset = offsetof(FIS_ENTRY, start);
inline constexpr size_t kFisSizeOffset = offsetof(FIS_ENTRY, size);
inline constexpr size_t kFisDatalenOffset = offsetof(FIS_ENTRY, datalen);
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

// "mtdN", the partition file's name in DIR/dev.
std::string PartitionFileName(unsigned index);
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
int ParseKeyValues(std::string_view text, KeyValues *out);
const std::string *FindValue(const KeyValues &values, std::string_view key);
// Whole decimal or 0x-hex number.
bool ParseNumber(std::string_view text, uint64_t *out);

// Reads count bytes at offset (short only at the end of the file: *got).
int ReadAt(int fd, uint64_t offset, void *buf, size_t count, size_t *got);
int WriteAt(int fd, uint64_t offset, const void *buf, size_t count);
int ReadWholeFile(const std::string &path, std::string *out);
// The first `size` bytes of an open file (fewer when it is shorter).
int ReadContent(int fd, size_t size, std::string *out);

// Writes `length` bytes `value` at `offset`.
int FillAt(int fd, uint64_t offset, uint64_t length, unsigned char value);
// Copies up to `length` bytes from the start of the file `from` to `offset`
// in `to`, in the kernel where the file systems allow it; *copied: the bytes
// there were (fewer when the file is shorter).
int CopyFileInto(int from, int to, uint64_t offset, uint64_t length, uint64_t *copied);
inline constexpr size_t kCopyBlock = 1 << 20;  // bytes per step of a buffered copy or fill

// Replaces `path` with `bytes` through a rewrite's temporary file
// (platform/rewrite_temp.h) and a rename, keeping the old file's mode (0644
// for a new file). With `stat_out`, the new file's
// modification time is set into the past (see Backdate) and its status after
// the rename is stored there.
int ReplaceFile(const std::string &path, std::string_view bytes, struct stat *stat_out = nullptr);

// Writes `bytes` over the start of the file at `path` (created 0644 when
// missing) in place, with one write and without truncating it: a shorter
// text is followed by `fill` bytes up to the file's old length, so that no
// moment shows the file cut short or ending in old text.
int OverwriteInPlace(const std::string &path, std::string_view bytes, char fill);
// The same on an open file.
int OverwriteInPlace(int fd, std::string_view bytes, char fill);

// Keeps `fd` when it is open on a file that still has a name (its status in
// *st); closes it and answers false when it is not open or the file has been
// removed or replaced since.
bool KeepIfLinked(qlib::UniqueFd &fd, struct stat *st);
// Opens `path` into `fd` (close-on-exec) and takes its status into *st.
int OpenWithStatus(qlib::UniqueFd &fd, const std::string &path, int flags, struct stat *st);
// KeepIfLinked, or else OpenWithStatus.
int KeepOrOpen(qlib::UniqueFd &fd, const std::string &path, int flags, struct stat *st);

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

// What the model knows of a partition file as it last left it. A program
// that writes the file changes its modification time, and even one that sets
// that time back afterwards (cp -a, touch -r) changes its inode change time,
// which only the kernel sets.
struct Stamp {
    bool known = false;
    uint64_t size = 0;
    uint64_t ino = 0;
    struct timespec mtime {};
    struct timespec ctime {};
};
Stamp MakeStamp(const struct stat &st);
bool StatMatches(const Stamp &stamp, const struct stat &st);

// Requests counted per partition: erases, writes, geometry and FIS entry
// requests, and every request of any kind (reads and writes, every ioctl),
// which the power-cut fault counts.
enum Counter { kEraseCount, kWriteCount, kGeometryCount, kFisCount, kRequestCount, kCounterKinds };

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
// The state from the text of mtd.state.
int ParseState(std::string_view text, State *out);
// The text of mtd.state for `state`.
std::string FormatState(const State &state);

// The model's files that stay open between the requests of a device (closed
// with it). One that was removed or replaced since is opened again by its
// name. The lock file is opened by every request: two requests must lock the
// file that has the name now.
struct ModelFiles {
    qlib::UniqueFd state;  // mtd.state, read-write unless the file cannot be written
    bool state_writable = false;
    qlib::UniqueFd chip;     // flash.img
    qlib::UniqueFd dev_dir;  // DIR/dev, O_PATH
};

// What a device keeps between its requests: the configuration, read at its
// first request, the text of mtd.state that it last read or wrote with the
// state that text holds (while the file holds the same text, a request takes
// the state from here instead of parsing the text again), and its open files.
struct DeviceCache {
    std::optional<Config> config;
    std::string state_text;
    State state;
    ModelFiles files;
};

// The fault that the n-th request of a kind on a device meets: 0 or an errno
// (fail), and the byte to corrupt of a write (*corrupt set), from faults.conf.
struct FaultHit {
    int error = 0;
    bool corrupt = false;
    size_t corrupt_offset = 0;
    bool cut = false;      // the power goes: the process is killed
    size_t cut_bytes = 0;  // bytes of a write programmed before it
};
int FindFault(const std::string &dir, Counter kind, unsigned device, unsigned nth, FaultHit *out);

// The text of a faults.conf line, and back.
std::string FormatFault(const Fault &fault);
bool ParseFault(std::string_view text, Fault *out);

// ---- Flash: one request ------------------------------------------------------

// One request's view of the model of the appliance DIR. Begin() takes the
// model's lock, loads the state (building it on the first run) and takes in
// changed partition files; Commit() saves the state when it changed, before
// the lock is released. Every operation returns 0
// or an errno value. Offsets and lengths are within the partition.
class Flash {
public:
    Flash() = default;
    Flash(const Flash &) = delete;
    Flash &operator=(const Flash &) = delete;

    // `cache` (optional) is the device's DeviceCache, kept up to date.
    int Begin(const std::string &dir, DeviceCache *cache = nullptr);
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
    int WriteFirstChip(std::vector<uint8_t> *fits);
    int LoadCurrentConfig();
    int LoadCurrentState();
    int ReadStateText(std::string *text);
    int OpenState(struct stat *st);
    int SaveCurrentState(std::string *text_out);
    int OpenChip();
    int DevDir(int *fd);
    int chip() const { return files_->chip.get(); }
    int TakeInChanged();
    int FindChange(int dev_dir, unsigned index, std::vector<ChangedFile> *changed);
    int ApplyToChip(uint64_t chip_offset, std::string_view bytes);
    int UpdateWindow(unsigned index, uint64_t chip_offset, std::string_view bytes, bool *whole);
    int SettleWindow(unsigned index, bool shows_chip);
    int ProjectWindow(unsigned index);
    bool Overlap(unsigned a, unsigned b) const;  // the two partitions share chip bytes
    uint64_t BlockCount() const;  // erase blocks of the chip
    bool RegionInside(unsigned index, uint64_t offset, uint64_t length) const;
    bool AnyLocked(uint64_t chip_offset, uint64_t length) const;

    std::string dir_;
    Config config_;
    State state_;
    DeviceCache *cache_ = nullptr;
    qlib::UniqueFd lock_;
    ModelFiles own_files_;                // a request without a device's cache
    ModelFiles *files_ = &own_files_;  // the cache's files or own_files_
    std::vector<uint8_t> taking_in_;  // partitions whose files are being taken in
    bool loaded_ = false;             // state_ is complete and may be saved
    bool dirty_ = false;
};

// ---- The device -------------------------------------------------------------

// Opens the partition file at `path` (a real path "DIR/dev/mtdN") as a device
// of DIR's model. nullptr with errno.
std::unique_ptr<MtdDevice> OpenPartition(const std::string &path, int flags);

}  // namespace platform::mtdsim
