// Building a simulated flash, injecting faults and looking into the MTD
// model's state (for tests and the appliance builder).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <numeric>

#include "platform/mtd_model_internal.h"

namespace platform::mtdsim {

namespace {

// Zeroes the whole entry first, so a short name is NUL-padded and unused bytes read as zero; a
// name of kFisNameSize bytes or more is cut to exactly that many with no terminator in the field.
// Start, size and datalen follow as little-endian 32-bit values at their offsets.
void PutFisEntry(char *entry, const FisEntryLayout &layout) {
    std::fill(entry, entry + kFisEntrySize, '\0');
    layout.name.copy(entry, std::min(layout.name.size(), kFisNameSize));
    PutLe32(entry + kFisStartOffset, layout.start);
    PutLe32(entry + kFisSizeOffset, layout.size);
    PutLe32(entry + kFisDatalenOffset, layout.datalen);
}

// The entries' positions in flash-address order: the partition numbers.
std::vector<size_t> AddressOrder(const std::vector<FisEntryLayout> &entries) {
    // Sorts indices rather than entries so the caller keeps the list order for the directory. For
    // starts {0x40000, 0, 0x20000} the result is {1, 2, 0}. The sort is stable, so equal starts
    // keep their list order.
    std::vector<size_t> order(entries.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&entries](size_t a, size_t b) { return entries[a].start < entries[b].start; });
    return order;
}

// Sets errno and returns false, so a failing path can end with `return Failed(err);`.
bool Failed(int err) {
    errno = err;
    return false;
}

// Returns 0 when the file was unlinked or was already absent, otherwise unlink's errno.
int RemoveIfPresent(const std::string &path) { return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno; }

}  // namespace

// Fills the partition with kErased, then writes the entries back to back from offset 0 in list
// order, not address order. The loop stops at the first entry that would not fit whole: a
// partition 2.5 entries long holds entries 0 and 1, and the rest are dropped.
std::string BuildFisDirectory(const std::vector<FisEntryLayout> &entries, size_t partition_size) {
    std::string bytes(partition_size, static_cast<char>(kErased));
    for (size_t i = 0; i < entries.size() && (i + 1) * kFisEntrySize <= partition_size; ++i) {
        PutFisEntry(bytes.data() + i * kFisEntrySize, entries[i]);
    }
    return bytes;
}

bool CreateFlash(const std::string &dir, const FlashLayout &layout) {
    const auto fis = std::find_if(layout.entries.begin(), layout.entries.end(),
                                  [&layout](const FisEntryLayout &e) { return e.name == layout.fis_name; });
    // The directory's entry must be in the list (the first entry with that name counts), and a
    // zero erase size is refused; both give EINVAL.
    if (fis == layout.entries.end() || layout.erase_size == 0) {
        return Failed(EINVAL);
    }
    std::error_code ec;
    std::filesystem::create_directories(dir + "/dev", ec);
    std::filesystem::create_directories(dir + "/sim", ec);
    if (ec) {
        return Failed(ec.value());
    }
    // Files of these names from an earlier build are removed; one that is absent is not an error.
    for (const char *name : {kStateName, kChipName}) {
        if (const int err = RemoveIfPresent(dir + "/" + name)) {
            return Failed(err);
        }
    }
    const std::vector<size_t> order = AddressOrder(layout.entries);
    unsigned fis_index = 0;
    // The partition number n is the entry's rank by start address, so partition file n holds the
    // n-th lowest region, whatever the list order.
    for (unsigned n = 0; n < order.size(); ++n) {
        const FisEntryLayout &entry = layout.entries[order[n]];
        // Only the entry found by name holds the directory; every other partition starts fully
        // erased.
        const bool holds_directory = order[n] == static_cast<size_t>(fis - layout.entries.begin());
        const std::string bytes = holds_directory ? BuildFisDirectory(layout.entries, entry.size)
                                                  : std::string(entry.size, static_cast<char>(kErased));
        if (const int err = ReplaceFile(PartitionPath(dir, n), bytes)) {
            return Failed(err);
        }
        // Keeps the partition number of the directory for the fisdevice setting below.
        fis_index = holds_directory ? n : fis_index;
    }
    // With erase_size 65536, the directory at partition 2 and the flash unlocked, this gives
    // erasesize="65536", fisdevice set to DeviceName(2) and locked="0", one per line.
    const std::string config = "erasesize=\"" + std::to_string(layout.erase_size) + "\"\nfisdevice=\"" +
                               DeviceName(fis_index) + "\"\nlocked=\"" + (layout.locked ? "1" : "0") + "\"\n";
    if (const int err = ReplaceFile(dir + "/" + kConfigName, config)) {
        return Failed(err);
    }
    return true;
}

// Replaces the whole file. Faults are numbered from 1 (fault1, fault2, …), and an empty list
// leaves only the header, so earlier faults are gone.
bool WriteFaults(const std::string &dir, const std::vector<Fault> &faults) {
    std::string text = "# Injected faults: KIND DEVICE N [ERRNO|OFFSET]\n";
    for (size_t i = 0; i < faults.size(); ++i) {
        text += "fault" + std::to_string(i + 1) + "=\"" + FormatFault(faults[i]) + "\"\n";
    }
    if (const int err = ReplaceFile(dir + "/" + kFaultsName, text)) {
        return Failed(err);
    }
    return true;
}

std::optional<FlashView> ReadFlashView(const std::string &dir) {
    Config config;
    State state;
    // Both loads run before the loop, because the initializer list is built first. The config's
    // error is reported in preference to the state's.
    for (const int err : {LoadConfig(dir, &config), LoadState(dir, &state)}) {
        if (err != 0) {
            errno = err;
            return std::nullopt;
        }
    }
    FlashView view;
    view.base = state.base;
    view.chip_size = state.chip_size;
    view.erase_size = config.erase_size;
    for (const Partition &part : state.partitions) {
        PartitionView p;
        // Partition views give absolute flash addresses (base plus offset), narrowed to 32 bits.
        p.start = static_cast<uint32_t>(state.base + part.offset);
        p.size = static_cast<uint32_t>(part.size);
        p.erases = part.counters[kEraseCount];
        p.writes = part.counters[kWriteCount];
        p.geometries = part.counters[kGeometryCount];
        p.fis = part.counters[kFisCount];
        p.requests = part.counters[kRequestCount];
        view.partitions.push_back(p);
    }
    view.locked.assign(state.locked.begin(), state.locked.end());
    return view;
}

std::optional<std::string> ReadChip(const std::string &dir) {
    std::string chip;
    // On failure errno holds the read's error and no partial content is returned.
    if (const int err = ReadWholeFile(dir + "/" + kChipName, &chip)) {
        errno = err;
        return std::nullopt;
    }
    return chip;
}

}  // namespace platform::mtdsim
