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

std::string_view FisName(std::string_view entry) { return entry.substr(0, strnlen(entry.data(), kFisNameSize)); }

}  // namespace

int Flash::Begin(const std::string &dir, bool check_contents) {
    dir_ = dir;
    if (const int err = LoadConfig(dir_, &config_)) {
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
    const int err = LoadState(dir_, &state_);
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
    return TakeInChanged(check_contents);
}

uint64_t Flash::BlockCount() const { return (state_.chip_size + config_.erase_size - 1) / config_.erase_size; }

int Flash::Commit() { return loaded_ && dirty_ ? SaveState(dir_, state_) : 0; }

int Flash::OpenChip() {
    chip_.reset(open((dir_ + "/" + kChipName).c_str(), O_RDWR | O_CLOEXEC));
    struct stat st {};
    if (!chip_ || fstat(chip_.get(), &st) != 0) {
        return errno;
    }
    return static_cast<uint64_t>(st.st_size) == state_.chip_size ? 0 : EIO;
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
    std::string chip(state_.chip_size, static_cast<char>(kErased));
    for (unsigned i = 0; i < places.size(); ++i) {
        Partition part;
        part.offset = places[i].start - state_.base;
        part.size = places[i].size;
        std::string bytes;
        const int err = ReadWholeFile(PartitionPath(dir_, i), &bytes);
        if (err != 0 && err != ENOENT) {
            return err;
        }
        chip.replace(part.offset, std::min<uint64_t>(bytes.size(), part.size), bytes, 0, part.size);
        state_.partitions.push_back(part);
    }
    state_.locked.assign(BlockCount(), config_.start_locked ? 1 : 0);
    if (const int err = ReplaceFile(dir_ + "/" + kChipName, chip)) {
        return err;
    }
    if (const int err = OpenChip()) {
        return err;
    }
    loaded_ = true;
    dirty_ = true;
    for (unsigned i = 0; i < partition_count(); ++i) {
        if (const int err = ProjectWindow(i)) {
            return err;
        }
    }
    return 0;
}

// Takes in the partition files that other programs changed: their bytes go
// onto the chip (in partition order, so a later partition wins where two
// changed windows overlap), then each such file is written again from the
// chip (at the partition's length).
int Flash::TakeInChanged(bool check_contents) {
    std::vector<ChangedFile> changed;
    for (unsigned i = 0; i < partition_count(); ++i) {
        if (const int err = FindChange(i, check_contents, &changed)) {
            return err;
        }
    }
    taking_in_.assign(partition_count(), 0);
    for (const ChangedFile &file : changed) {
        taking_in_[file.index] = 1;
    }
    for (ChangedFile &file : changed) {
        const Partition &part = state_.partitions[file.index];
        if (!file.bytes) {
            continue;
        }
        if (file.bytes->size() > part.size) {
            file.bytes->resize(part.size);
        }
        if (const int err = ApplyToChip(part.offset, *file.bytes)) {
            return err;
        }
    }
    taking_in_.clear();
    for (const ChangedFile &file : changed) {
        if (const int err = ProjectWindow(file.index)) {
            return err;
        }
    }
    return 0;
}

// Adds the partition's file to `changed` when it is not as the model left it
// (bytes: its content, nullopt when it is missing).
int Flash::FindChange(unsigned index, bool check_contents, std::vector<ChangedFile> *changed) {
    const std::string path = PartitionPath(dir_, index);
    const Partition &part = state_.partitions[index];
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            return errno;
        }
        changed->push_back({index, std::nullopt});
        return 0;
    }
    const bool same_status = StatMatches(part.stamp, st);
    if (same_status && !check_contents) {
        return 0;
    }
    std::string bytes;
    if (const int err = ReadWholeFile(path, &bytes)) {
        return err;
    }
    if (same_status && bytes.size() == part.size && ContentHash(bytes) == part.stamp.hash) {
        return 0;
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
    if (const int err = WriteAt(chip_.get(), chip_offset, bytes.data(), bytes.size())) {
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
    qlib::UniqueFd fd(open(PartitionPath(dir_, index).c_str(), O_RDWR | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !StatMatches(part.stamp, st)) {
        *whole = true;
        return 0;
    }
    const uint64_t at = lo - part.offset;
    const std::string_view change = bytes.substr(lo - chip_offset, hi - lo);
    const uint64_t first = at / kHashBlock * kHashBlock;
    const uint64_t last = std::min((at + change.size() + kHashBlock - 1) / kHashBlock * kHashBlock, part.size);
    std::string blocks(last - first, '\0');
    size_t got = 0;
    if (const int err = ReadAt(fd.get(), first, blocks.data(), blocks.size(), &got)) {
        return err;
    }
    if (got != blocks.size()) {
        *whole = true;
        return 0;
    }
    uint64_t hash = part.stamp.hash - HashBlocks(first / kHashBlock, blocks);
    blocks.replace(at - first, change.size(), change);
    hash += HashBlocks(first / kHashBlock, blocks);
    if (const int err = WriteAt(fd.get(), at, change.data(), change.size())) {
        return err;
    }
    if (const int err = Backdate(fd.get())) {
        return err;
    }
    if (fstat(fd.get(), &st) != 0) {
        return errno;
    }
    part.stamp = MakeStamp(st, hash);
    dirty_ = true;
    return 0;
}

// Rewrites the partition's file whole: the chip's bytes at its place.
int Flash::ProjectWindow(unsigned index) {
    Partition &part = state_.partitions[index];
    std::string bytes(part.size, '\0');
    size_t got = 0;
    if (const int err = ReadAt(chip_.get(), part.offset, bytes.data(), bytes.size(), &got)) {
        return err;
    }
    if (got != bytes.size()) {
        return EIO;
    }
    struct stat st {};
    if (const int err = ReplaceFile(PartitionPath(dir_, index), bytes, &st)) {
        return err;
    }
    part.stamp = MakeStamp(st, ContentHash(bytes));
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
    if (const int err = ReadAt(chip_.get(), state_.partitions[index].offset + offset, buf, count, &got)) {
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
    const auto *in = static_cast<const char *>(data);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>(bytes[i] & in[i]);
    }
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
    return length == 0 ? 0 : ApplyToChip(at, std::string(length, static_cast<char>(kErased)));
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
    state_.partitions[index].offset = offset;
    state_.partitions[index].size = size;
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
