// The places of the flash partitions: planned for a new appliance or package
// from the model's proportions, or read back from an appliance's FIS
// directory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/model.h"
#include "sim/options.h"

namespace sim {

struct FlashPartition {
    std::string name;  // FIS directory name ("rd.gz")
    std::string file;  // image file of a package ("rd.bin")
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t datalen = 0;
};

// The partitions of one flash chip in flash-address order: index N is the
// partition that the MTD model calls /dev/mtdN.
struct FlashGeometry {
    uint32_t eraseSize = 0;
    std::vector<FlashPartition> partitions;

    // Bytes from the first partition's start to the last one's end.
    uint64_t Span() const;
    // The partition named `name` (case-insensitive), or nullptr.
    FlashPartition *Find(std::string_view name);
    const FlashPartition *Find(std::string_view name) const;
};

inline constexpr const char *kFisName = "FIS Directory";

// Bytes of a FIS directory of n entries with its end marker: the data length
// the builder gives the "FIS Directory" partition and its package image.
inline uint32_t FisDirectoryLength(size_t entries) { return static_cast<uint32_t>((entries + 1) * 256); }

// --erasesize, --flash-size and --part NAME=SIZE.
struct GeometryOptions {
    uint32_t eraseSize = 65536;
    uint64_t flashSize = 0;  // 0: the model's default
    std::vector<std::pair<std::string, uint64_t>> partSizes;
};
GeometryOptions GeometryOptionsFrom(const ParsedArgs &args);
// A command's own option table followed by the geometry options.
std::vector<OptionDef> WithGeometryOptions(std::span<const OptionDef> own);

// A flash of the model's layout, partitions one after another from address 0
// in erase-block multiples. The flash size (default 8 MiB for the eight-
// partition model, 4 MiB for the six-partition one) is shared out in the
// model's proportions; --part sizes replace single partitions afterwards.
// Every partition's data length is 5/8 of its size; the FIS directory's is
// FisDirectoryLength().
FlashGeometry PlanFlash(Model model, const GeometryOptions &options);

}  // namespace sim
