// The MTD model's chip: one request's view of it (Flash), keeping the chip
// image, the partition files and the state in step. mtd_model.h describes
// the model.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>

#include "platform/mtd_model_internal.h"
#include "platform/rewrite_temp.h"

namespace platform::mtdsim {

namespace {

struct FisPlace {
    uint32_t start;
    uint32_t size;
};

// The places of the FIS directory's entries, in directory order.
std::vector<FisPlace> ParseFisPlaces(std::string_view directory) {
    std::vector<FisPlace> places;
    for (size_t at = 0; at + kFisEntrySize <= directory.size(); at += kFisEntrySize) {
        if (static_cast<unsigned char>(directory[at]) == kErased) {
            break;
        }
        places.push_back({GetLe32(directory.data() + at + kFisStartOffset),
                          GetLe32(directory.data() + at + kFisSizeOffset)});
    }
    return places;
}

// The text of mtd.state without the newlines that pad it (see SaveState).
std::string_view WithoutPadding(std::string_view text) {
    const size_t end = text.find_last_not_of('\n');
    return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

std::string_view FisName(std::string_view entry) { return entry.substr(0, strnlen(entry.data(), kFisNameSize)); }

}  // namespace

int Flash::Begin(const std::string &dir, DeviceCache *cache) {
    dir_ = dir;
    cache_ = cache;
    files_ = cache != nullptr ? &cache->files : &own_files_;
    if (const int err = LoadCurrentConfig()) {
        return err;
    }
    lock_.reset(open((dir_ + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!lock_) {
        return errno;
    }
    while (flock(lock_.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    const int err = LoadCurrentState();
    if (err == ENOENT) {
        return Build();
    }
    if (err != 0) {
        return err;
    }
    if (state_.locked.size() != BlockCount() || config_.fis_index >= partition_count()) {
        return EINVAL;
    }
    if (const int open_err = OpenChip()) {
        return open_err;
    }
    loaded_ = true;
    return TakeInChanged();
}

uint64_t Flash::BlockCount() const { return (state_.chip_size + config_.erase_size - 1) / config_.erase_size; }

int Flash::Commit() {
    if (!loaded_ || !dirty_) {
        return 0;
    }
    std::string text;
    const int err = SaveCurrentState(&text);
    if (cache_ != nullptr) {
        cache_->state_text = err == 0 ? std::move(text) : std::string();
        cache_->state = state_;
    }
    return err;
}

int Flash::LoadCurrentConfig() {
    if (cache_ != nullptr && cache_->config) {
        config_ = *cache_->config;
        return 0;
    }
    if (const int err = LoadConfig(dir_, &config_)) {
        return err;
    }
    if (cache_ != nullptr) {
        cache_->config = config_;
    }
    return 0;
}

// Reads mtd.state, parsing it only when it is not the text the cache holds.
int Flash::LoadCurrentState() {
    std::string text;
    if (const int err = ReadStateText(&text)) {
        return err;
    }
    if (cache_ != nullptr && !cache_->state_text.empty() &&
        WithoutPadding(text) == WithoutPadding(cache_->state_text)) {
        state_ = cache_->state;
        return 0;
    }
    const int err = ParseState(text, &state_);
    if (cache_ != nullptr) {
        cache_->state_text = err == 0 ? std::move(text) : std::string();
        cache_->state = state_;
    }
    return err;
}

// ENOENT when there is no state yet.
int Flash::ReadStateText(std::string *text) {
    struct stat st {};
    if (const int err = OpenState(&st)) {
        return err;
    }
    return ReadContent(files_->state.get(), static_cast<size_t>(st.st_size), text);
}

// Keeps mtd.state open, for reading and, where the file allows it, for
// writing.
int Flash::OpenState(struct stat *st) {
    ModelFiles &files = *files_;
    if (KeepIfLinked(files.state, st)) {
        return 0;
    }
    const std::string path = dir_ + "/" + kStateName;
    int err = OpenWithStatus(files.state, path, O_RDWR, st);
    files.state_writable = err == 0;
    if (err == EACCES || err == EROFS) {
        err = OpenWithStatus(files.state, path, O_RDONLY, st);
    }
    return err;
}

// Writes mtd.state in place, under the model's lock that every request holds:
// a rename per request would make the file system write the state out every
// time. A shorter text is padded with newlines (blank lines are skipped).
// The open file is the one this request read (the lock kept others from
// replacing it); a first run creates the file by its name.
int Flash::SaveCurrentState(std::string *text_out) {
    std::string text = FormatState(state_);
    const int err = files_->state && files_->state_writable
                        ? OverwriteInPlace(files_->state.get(), text, '\n')
                        : OverwriteInPlace(dir_ + "/" + kStateName, text, '\n');
    if (err == 0) {
        *text_out = std::move(text);
    }
    return err;
}

int Flash::OpenChip() {
    struct stat st {};
    if (const int err = KeepOrOpen(files_->chip, dir_ + "/" + kChipName, O_RDWR, &st)) {
        return err;
    }
    return static_cast<uint64_t>(st.st_size) == state_.chip_size ? 0 : EIO;
}

int Flash::DevDir(int *fd) {
    struct stat st {};
    if (const int err = KeepOrOpen(files_->dev_dir, dir_ + "/dev", O_PATH | O_DIRECTORY, &st)) {
        return err;
    }
    *fd = files_->dev_dir.get();
    return 0;
}

// The first run: the partitions lie where the FIS directory says, numbered in
// flash-address order, and the chip holds what their files hold.
int Flash::Build() {
    std::string directory;
    if (const int err = ReadWholeFile(PartitionPath(dir_, config_.fis_index), &directory)) {
        return err;
    }
    std::vector<FisPlace> places = ParseFisPlaces(directory);
    std::stable_sort(places.begin(), places.end(),
                     [](const FisPlace &a, const FisPlace &b) { return a.start < b.start; });
    if (config_.fis_index >= places.size()) {
        return EINVAL;
    }
    state_ = State{};
    state_.base = places.front().start;
    const uint64_t end = std::accumulate(places.begin(), places.end(), uint64_t{0}, [](uint64_t e, const FisPlace &p) {
        return std::max(e, uint64_t{p.start} + p.size);
    });
    state_.chip_size = end - state_.base;
    if (state_.chip_size == 0 || state_.chip_size > kChipSizeMax) {
        return EINVAL;
    }
    for (const FisPlace &place : places) {
        Partition part;
        part.offset = place.start - state_.base;
        part.size = place.size;
        state_.partitions.push_back(part);
    }
    state_.locked.assign(BlockCount(), config_.start_locked ? 1 : 0);
    std::vector<uint8_t> fits(partition_count(), 0);  // file exactly as long as its partition
    if (const int err = WriteFirstChip(&fits)) {
        return err;
    }
    loaded_ = true;
    dirty_ = true;
    for (unsigned i = 0; i < partition_count(); ++i) {
        bool covered = false;  // by a later partition, whose bytes went onto the chip after these
        for (unsigned later = i + 1; later < partition_count(); ++later) {
            covered = covered || Overlap(i, later);
        }
        if (const int err = SettleWindow(i, fits[i] != 0 && !covered)) {
            return err;
        }
    }
    return 0;
}

// The chip image of the first run, flash.img: every partition file's bytes
// at its place, in partition order (a later one wins where windows overlap),
// 0xFF where no file reaches. The image is then the open chip.
int Flash::WriteFirstChip(std::vector<uint8_t> *fits) {
    RewriteTemp temp;
    if (const int err = temp.Begin(dir_ + "/" + kChipName)) {
        return err;
    }
    // The chip stays open once it is in place: a descriptor of its own.
    qlib::UniqueFd chip(fcntl(temp.fd(), F_DUPFD_CLOEXEC, 0));
    if (!chip) {
        return errno;
    }
    std::vector<std::pair<uint64_t, uint64_t>> filled;  // [begin, end) on the chip
    for (unsigned i = 0; i < partition_count(); ++i) {
        const Partition &part = state_.partitions[i];
        qlib::UniqueFd file;
        struct stat st {};
        if (const int err = OpenWithStatus(file, PartitionPath(dir_, i), O_RDONLY, &st)) {
            if (err == ENOENT) {
                continue;
            }
            return err;
        }
        uint64_t copied = 0;
        if (const int err = CopyFileInto(file.get(), chip.get(), part.offset, part.size, &copied)) {
            return err;
        }
        filled.emplace_back(part.offset, part.offset + copied);
        (*fits)[i] = static_cast<uint64_t>(st.st_size) == part.size && copied == part.size ? 1 : 0;
    }
    std::sort(filled.begin(), filled.end());
    uint64_t at = 0;  // everything before is filled
    filled.emplace_back(state_.chip_size, state_.chip_size);
    for (const auto &[begin, end] : filled) {
        if (begin > at) {
            if (const int err = FillAt(chip.get(), at, begin - at, kErased)) {
                return err;
            }
        }
        at = std::max(at, end);
    }
    if (fchmod(chip.get(), 0644) != 0) {
        return errno;
    }
    if (const int err = temp.Commit()) {
        return err;
    }
    files_->chip = std::move(chip);
    return 0;
}

// Takes in the partition files that other programs changed: their bytes go
// onto the chip (in partition order, so a later partition wins where two
// changed windows overlap), then each such file is written again from the
// chip (at the partition's length).
int Flash::TakeInChanged() {
    int dev_dir = -1;
    if (const int err = DevDir(&dev_dir)) {
        return err;
    }
    std::vector<ChangedFile> changed;
    for (unsigned i = 0; i < partition_count(); ++i) {
        if (const int err = FindChange(dev_dir, i, &changed)) {
            return err;
        }
    }
    taking_in_.assign(partition_count(), 0);
    for (const ChangedFile &file : changed) {
        taking_in_[file.index] = 1;
    }
    std::vector<uint8_t> fits(changed.size(), 0);  // file exactly as long as its partition
    for (size_t k = 0; k < changed.size(); ++k) {
        std::optional<std::string> &bytes = changed[k].bytes;
        const Partition &part = state_.partitions[changed[k].index];
        if (!bytes) {
            continue;
        }
        fits[k] = bytes->size() == part.size ? 1 : 0;
        if (bytes->size() > part.size) {
            bytes->resize(part.size);
        }
        if (const int err = ApplyToChip(part.offset, *bytes)) {
            return err;
        }
    }
    taking_in_.clear();
    for (size_t k = 0; k < changed.size(); ++k) {
        bool covered = false;  // by a later file taken in, whose bytes went onto the chip after these
        for (size_t later = k + 1; later < changed.size(); ++later) {
            covered = covered || (changed[later].bytes && Overlap(changed[k].index, changed[later].index));
        }
        if (const int err = SettleWindow(changed[k].index, fits[k] != 0 && !covered)) {
            return err;
        }
    }
    return 0;
}

// Adds the partition's file to `changed` when it is not as the model left it
// (bytes: its content, nullopt when it is missing).
int Flash::FindChange(int dev_dir, unsigned index, std::vector<ChangedFile> *changed) {
    const Partition &part = state_.partitions[index];
    struct stat st {};
    if (fstatat(dev_dir, PartitionFileName(index).c_str(), &st, 0) != 0) {
        if (errno != ENOENT) {
            return errno;
        }
        changed->push_back({index, std::nullopt});
        return 0;
    }
    if (StatMatches(part.stamp, st)) {
        return 0;
    }
    std::string bytes;
    if (const int err = ReadWholeFile(PartitionPath(dir_, index), &bytes)) {
        return err;
    }
    changed->push_back({index, std::move(bytes)});
    return 0;
}

// Puts bytes on the chip at chip_offset: first into the files of the
// partitions that show them (but those being taken in), then into the chip
// image.
int Flash::ApplyToChip(uint64_t chip_offset, std::string_view bytes) {
    std::vector<unsigned> rewrite;
    for (unsigned i = 0; i < partition_count(); ++i) {
        bool whole = false;
        if (i < taking_in_.size() && taking_in_[i] != 0) {
            continue;
        }
        if (const int err = UpdateWindow(i, chip_offset, bytes, &whole)) {
            return err;
        }
        if (whole) {
            rewrite.push_back(i);
        }
    }
    if (const int err = WriteAt(chip(), chip_offset, bytes.data(), bytes.size())) {
        return err;
    }
    for (const unsigned i : rewrite) {
        if (const int err = ProjectWindow(i)) {
            return err;
        }
    }
    return 0;
}

// Writes the part of bytes (at chip_offset) that the partition shows into its
// file, in place, and updates its stamp. *whole: the file is not as the model
// left it and must be rewritten whole from the chip instead.
int Flash::UpdateWindow(unsigned index, uint64_t chip_offset, std::string_view bytes, bool *whole) {
    Partition &part = state_.partitions[index];
    const uint64_t lo = std::max(chip_offset, part.offset);
    const uint64_t hi = std::min(chip_offset + bytes.size(), part.offset + part.size);
    if (lo >= hi) {
        return 0;
    }
    qlib::UniqueFd fd;
    struct stat st {};
    if (OpenWithStatus(fd, PartitionPath(dir_, index), O_RDWR, &st) != 0 || !StatMatches(part.stamp, st)) {
        *whole = true;
        return 0;
    }
    const std::string_view change = bytes.substr(lo - chip_offset, hi - lo);
    if (const int err = WriteAt(fd.get(), lo - part.offset, change.data(), change.size())) {
        return err;
    }
    if (const int err = Backdate(fd.get())) {
        return err;
    }
    if (fstat(fd.get(), &st) != 0) {
        return errno;
    }
    part.stamp = MakeStamp(st);
    dirty_ = true;
    return 0;
}

// Brings the file of a partition whose bytes were just put on the chip in
// step with it: a file that already shows the chip's bytes at the
// partition's place (`shows_chip`) only gets a new stamp, any other one is
// written again whole.
int Flash::SettleWindow(unsigned index, bool shows_chip) {
    Partition &part = state_.partitions[index];
    if (shows_chip) {
        qlib::UniqueFd fd(open(PartitionPath(dir_, index).c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (fd && Backdate(fd.get()) == 0 && fstat(fd.get(), &st) == 0 &&
            static_cast<uint64_t>(st.st_size) == part.size) {
            part.stamp = MakeStamp(st);
            dirty_ = true;
            return 0;
        }
    }
    return ProjectWindow(index);
}

bool Flash::Overlap(unsigned a, unsigned b) const {
    const Partition &x = state_.partitions[a];
    const Partition &y = state_.partitions[b];
    return x.offset < y.offset + y.size && y.offset < x.offset + x.size;
}

// Rewrites the partition's file whole: the chip's bytes at its place.
int Flash::ProjectWindow(unsigned index) {
    Partition &part = state_.partitions[index];
    std::string bytes(part.size, '\0');
    size_t got = 0;
    if (const int err = ReadAt(chip(), part.offset, bytes.data(), bytes.size(), &got)) {
        return err;
    }
    if (got != bytes.size()) {
        return EIO;
    }
    struct stat st {};
    if (const int err = ReplaceFile(PartitionPath(dir_, index), bytes, &st)) {
        return err;
    }
    part.stamp = MakeStamp(st);
    dirty_ = true;
    return 0;
}

bool Flash::RegionInside(unsigned index, uint64_t offset, uint64_t length) const {
    const uint64_t size = state_.partitions[index].size;
    return offset <= size && length <= size - offset;
}

bool Flash::AnyLocked(uint64_t chip_offset, uint64_t length) const {
    if (length == 0) {
        return false;
    }
    const uint64_t first = chip_offset / config_.erase_size;
    const uint64_t last = (chip_offset + length - 1) / config_.erase_size;
    return std::any_of(state_.locked.begin() + static_cast<ptrdiff_t>(first),
                       state_.locked.begin() + static_cast<ptrdiff_t>(last) + 1, [](uint8_t bit) { return bit != 0; });
}

unsigned Flash::Count(unsigned index, Counter kind) {
    dirty_ = true;
    return ++state_.partitions[index].counters[kind];
}

int Flash::Read(unsigned index, uint64_t offset, void *buf, size_t count) {
    size_t got = 0;
    if (const int err = ReadAt(chip(), state_.partitions[index].offset + offset, buf, count, &got)) {
        return err;
    }
    return got == count ? 0 : EIO;
}

int Flash::Program(unsigned index, uint64_t offset, const void *data, size_t count, const FaultHit &hit) {
    const uint64_t at = state_.partitions[index].offset + offset;
    if (AnyLocked(at, count)) {
        return EPERM;
    }
    std::string bytes(count, '\0');
    if (const int err = Read(index, offset, bytes.data(), count)) {
        return err;
    }
    // Programming only clears bits.
    std::transform(bytes.begin(), bytes.end(), static_cast<const char *>(data), bytes.begin(),
                   [](char cell, char in) { return static_cast<char>(cell & in); });
    if (hit.corrupt && count > 0) {
        bytes[std::min(hit.corrupt_offset, count - 1)] ^= static_cast<char>(0xFF);
    }
    return ApplyToChip(at, bytes);
}

int Flash::Erase(unsigned index, uint64_t offset, uint64_t length) {
    const uint64_t at = state_.partitions[index].offset + offset;
    if (!RegionInside(index, offset, length) || at % config_.erase_size != 0 || length % config_.erase_size != 0) {
        return EINVAL;
    }
    if (AnyLocked(at, length)) {
        return EPERM;
    }
    // Block by block of a buffer of ones, not one buffer as long as the region.
    const std::string ones(static_cast<size_t>(std::min<uint64_t>(length, kCopyBlock)), static_cast<char>(kErased));
    for (uint64_t done = 0; done < length; done += ones.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, ones.size()));
        if (const int err = ApplyToChip(at + done, std::string_view(ones).substr(0, n))) {
            return err;
        }
    }
    return 0;
}

int Flash::SetLock(unsigned index, uint64_t offset, uint64_t length, bool locked) {
    if (!RegionInside(index, offset, length)) {
        return EINVAL;
    }
    if (length == 0) {
        return 0;
    }
    const uint64_t at = state_.partitions[index].offset + offset;
    for (uint64_t block = at / config_.erase_size; block <= (at + length - 1) / config_.erase_size; ++block) {
        state_.locked[block] = locked ? 1 : 0;
    }
    dirty_ = true;
    return 0;
}

int Flash::Move(unsigned index, uint32_t start, uint32_t size) {
    if (start < state_.base) {
        return EINVAL;
    }
    const uint64_t offset = start - state_.base;
    if (offset % config_.erase_size != 0 || size % config_.erase_size != 0 || offset + size > state_.chip_size) {
        return EINVAL;
    }
    Partition &part = state_.partitions[index];
    if (part.offset == offset && part.size == size) {
        return 0;  // the file shows the chip there already
    }
    part.offset = offset;
    part.size = size;
    return ProjectWindow(index);
}

int Flash::RewriteFisEntry(unsigned index, const FIS_ENTRY_INFO &info) {
    if (index != config_.fis_index) {
        return EINVAL;
    }
    const uint64_t size = state_.partitions[index].size;
    std::string directory(size, '\0');
    if (const int err = Read(index, 0, directory.data(), directory.size())) {
        return err;
    }
    const std::string_view wanted(info.name, strnlen(info.name, kFisNameSize));
    for (size_t at = 0; at + kFisEntrySize <= directory.size(); at += kFisEntrySize) {
        char *entry = directory.data() + at;
        if (static_cast<unsigned char>(entry[0]) == kErased) {
            break;
        }
        if (FisName(std::string_view(entry, kFisEntrySize)) != wanted) {
            continue;
        }
        PutLe32(entry + kFisStartOffset, info.start);
        PutLe32(entry + kFisSizeOffset, info.size);
        PutLe32(entry + kFisDatalenOffset, info.datalen);
        return ApplyToChip(state_.partitions[index].offset + at, std::string_view(entry, kFisEntrySize));
    }
    return ENOENT;
}

}  // namespace platform::mtdsim
