/*
 * Turns command-line options into a flash plan and provides lookups on a flash geometry.
 * GeometryOptionsFrom validates --erasesize and collects the --flash-size and --part values.
 * PlanFlash then shares the flash out in the model's fixed proportions, applies each --part
 * override, lays the partitions end to end from address 0 and fills in default data lengths. Span
 * and Find work the same on planned geometries and on ones read back from an appliance.
 */
#include "sim/geometry.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <span>

#include "sim/errors.h"

namespace sim {

namespace {

constexpr OptionDef kGeometryOptionSpecs[] = {
    {"erasesize", "BYTES", "erase-block size, a power of two of at least 4K (default 64K)"},
    {"flash-size", "BYTES", "flash size shared out among the partitions (default 8M, six-partition 4M)"},
    {"part", "NAME=SIZE", "size of one partition (bytes, K, M or blocks), repeatable"},
};

}  // namespace

std::vector<OptionDef> WithGeometryOptions(std::span<const OptionDef> own) {
    std::vector<OptionDef> options(own.begin(), own.end());
    options.insert(options.end(), std::begin(kGeometryOptionSpecs), std::end(kGeometryOptionSpecs));
    return options;
}

uint64_t FlashGeometry::Span() const {
    if (partitions.empty()) {
        return 0;
    }
    // Computed in 64 bits so a partition ending at 4 GiB cannot wrap; the result assumes the
    // partitions are in address order.
    return static_cast<uint64_t>(partitions.back().start) + partitions.back().size - partitions.front().start;
}

FlashPartition *FlashGeometry::Find(std::string_view name) {
    const std::string wanted(name);
    for (FlashPartition &part : partitions) {
        if (strcasecmp(part.name.c_str(), wanted.c_str()) == 0) {
            return &part;
        }
    }
    return nullptr;
}

const FlashPartition *FlashGeometry::Find(std::string_view name) const {
    // Reuses the non-const search only to share code, and the result goes back as const.
    return const_cast<FlashGeometry *>(this)->Find(name);
}

GeometryOptions GeometryOptionsFrom(const ParsedArgs &args) {
    GeometryOptions options;
    const uint64_t erase = ParseSize(args.Get("erasesize", "65536"));
    // The accepted sizes are 4K, 8K, and so on up to 16M. For example, 65536 passes, but 49152
    // fails as it is not a power of two.
    if (erase < 4096 || erase > (1U << 24) || !std::has_single_bit(erase)) {
        throw SimError("--erasesize must be a power of two from 4K to 16M");
    }
    options.eraseSize = static_cast<uint32_t>(erase);
    if (args.Has("flash-size")) {
        options.flashSize = ParseSize(args.Get("flash-size"), erase);
    }
    options.partSizes = SizeAssignments(args, "part", erase);
    return options;
}

namespace {

// Each partition's share of the flash, in the layout's row order.
constexpr std::array<uint32_t, 8> kEightShares = {4, 32, 48, 36, 2, 4, 1, 1};  // of 128
constexpr std::array<uint32_t, 6> kSixShares = {4, 24, 32, 2, 1, 1};           // of 64
// The partition that takes what rounding leaves over: "rd.gz".
constexpr int kFillerRow = 2;

std::span<const uint32_t> SharesOf(Model model) {
    if (model == Model::kEight) {
        return kEightShares;
    }
    if (model == Model::kSix) {
        return kSixShares;
    }
    throw SimError("the usb model has no flash");
}

uint64_t DefaultFlashSize(Model model) { return model == Model::kSix ? 4ULL << 20 : 8ULL << 20; }

std::vector<uint32_t> ShareOutBlocks(Model model, uint64_t totalBlocks) {
    const std::span<const uint32_t> shares = SharesOf(model);
    const uint64_t whole = std::accumulate(shares.begin(), shares.end(), uint64_t{0});
    if (totalBlocks < shares.size()) {
        throw SimError("the flash needs at least " + std::to_string(shares.size()) + " erase blocks");
    }
    std::vector<uint32_t> blocks;
    for (const uint32_t share : shares) {
        // Each share is rounded down but kept to at least one block. With 100 blocks on the
        // eight-partition model this gives 3,25,37,28,1,3,1,1, which totals 99, and the leftover
        // block goes to the filler row, making it 38. The one-block minimum can push the sum over
        // the total, and that case throws.
        blocks.push_back(static_cast<uint32_t>(std::max<uint64_t>(1, share * totalBlocks / whole)));
    }
    const uint64_t used = std::accumulate(blocks.begin(), blocks.end(), uint64_t{0});
    if (used > totalBlocks) {
        throw SimError("the flash is too small for the layout");
    }
    blocks[kFillerRow] += static_cast<uint32_t>(totalBlocks - used);
    return blocks;
}

uint32_t CheckedPartSize(const std::string &name, uint64_t size, uint32_t eraseSize) {
    // Capping a single size at 256 MiB also keeps the cast to 32 bits lossless.
    if (size == 0 || size % eraseSize != 0 || size > (1ULL << 28)) {
        throw SimError("--part " + name + ": the size must be a nonzero multiple of the erase block");
    }
    return static_cast<uint32_t>(size);
}

uint32_t DefaultDataLength(const FlashPartition &part, size_t entries) {
    if (strcasecmp(part.name.c_str(), kFisName) == 0) {
        return FisDirectoryLength(entries);
    }
    // Divided before multiplying, so a 64K partition gets 40960 bytes.
    return part.size / 8 * 5;
}

}  // namespace

FlashGeometry PlanFlash(Model model, const GeometryOptions &options) {
    const FLASH_LAYOUT &layout = LayoutOf(model);
    const uint64_t flashSize = options.flashSize != 0 ? options.flashSize : DefaultFlashSize(model);
    const std::vector<uint32_t> blocks = ShareOutBlocks(model, flashSize / options.eraseSize);

    FlashGeometry geometry;
    geometry.eraseSize = options.eraseSize;
    for (int i = 0; i < layout.count; ++i) {
        geometry.partitions.push_back({layout.rows[i].name, layout.rows[i].file, 0, blocks[i] * options.eraseSize, 0});
    }
    for (const auto &[name, size] : options.partSizes) {
        // RowIndex maps the --part name to its layout row. A later --part for the same name
        // overwrites the earlier one.
        geometry.partitions[RowIndex(model, name)].size = CheckedPartSize(name, size, options.eraseSize);
    }
    uint64_t address = 0;
    for (FlashPartition &part : geometry.partitions) {
        // Checked in 64 bits before each start is stored, so every 32-bit start and end stays in
        // range.
        if (address + part.size > (1ULL << 28)) {
            throw SimError("the flash may not exceed 256 MiB");
        }
        part.start = static_cast<uint32_t>(address);
        address += part.size;
        // The FIS directory's length depends on the partition count: eight partitions give 9 × 256
        // = 2304 bytes.
        part.datalen = DefaultDataLength(part, geometry.partitions.size());
    }
    return geometry;
}

}  // namespace sim
