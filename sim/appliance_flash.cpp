// The flash of a flash-model appliance: a FIS directory in the boot loader's
// format and every partition holding its image followed by erased bytes,
// created through the MTD model's own generator.
#include <strings.h>

#include "platform/mtd_model.h"
#include "sim/appliance.h"
#include "sim/errors.h"
#include "sim/files.h"
#include "sim/flash_read.h"
#include "sim/image.h"
#include "sim/partitions.h"

namespace sim {

namespace {

// Compared without regard to case, so a partition named in any capitalisation of kFisName counts
// as the FIS directory.
bool IsFisDirectory(const FlashPartition &part) { return strcasecmp(part.name.c_str(), kFisName) == 0; }

// This must run before FlashSpecOf, so that the FIS entries and the partition images both carry
// the overridden lengths. Later assignments to the same partition overwrite earlier ones.
void ApplyDataLengths(FlashGeometry &geometry, const ApplianceConfig &config) {
    for (const auto &[name, bytes] : config.dataLengths) {
        FlashPartition &part = geometry.partitions[RowIndex(config.model, name)];
        if (IsFisDirectory(part)) {
            throw SimError("the data length of the FIS directory follows from its entries");
        }
        // Lengths above the partition size are rejected, which keeps the length recorded in the
        // FIS entry within its partition.
        if (bytes > part.size) {
            throw SimError("--datalen " + name + ": more than the partition's " + std::to_string(part.size) +
                           " bytes");
        }
        part.datalen = static_cast<uint32_t>(bytes);
    }
}

// Entries follow the geometry's partition order and include the FIS directory's own entry.
platform::mtdsim::FlashLayout FlashSpecOf(const FlashGeometry &geometry, bool locked) {
    platform::mtdsim::FlashLayout layout;
    layout.erase_size = geometry.eraseSize;
    layout.fis_name = kFisName;
    layout.locked = locked;
    for (const FlashPartition &part : geometry.partitions) {
        layout.entries.push_back({part.name, part.start, part.size, part.datalen});
    }
    return layout;
}

// The partition's image followed by erased (0xFF) bytes up to its size.
std::string PartitionBytes(const ApplianceConfig &config, const FlashPartition &part) {
    // The generated image has exactly datalen bytes, and resize pads it with 0xFF. For example, a
    // 0x20000-byte partition with datalen 1000 holds 1000 image bytes followed by 130072 erased
    // bytes.
    std::string bytes = ReleaseImage(config.model, part.file, config.release, part.datalen);
    bytes.resize(part.size, static_cast<char>(0xFF));
    return bytes;
}

}  // namespace

std::string BuildFlash(const ApplianceConfig &config) {
    FlashGeometry geometry = PlanFlash(config.model, config.geometry);
    ApplyDataLengths(geometry, config);
    // CreateFlash reports failure as false, and ThrowErrno turns the current errno into the error.
    if (!platform::mtdsim::CreateFlash(config.dir, FlashSpecOf(geometry, config.flashLocked))) {
        ThrowErrno("cannot create the flash of " + config.dir);
    }
    for (size_t i = 0; i < geometry.partitions.size(); ++i) {
        const FlashPartition &part = geometry.partitions[i];
        // The FIS directory's partition gets no image bytes here; only the other partitions are
        // written, each to the file PartitionFile names for its index.
        if (!IsFisDirectory(part)) {
            WriteFile(PartitionFile(config.dir, i), PartitionBytes(config, part));
        }
    }
    return "  flash: " + std::to_string(geometry.Span()) + " bytes, erase block " +
           std::to_string(geometry.eraseSize) + ", FIS directory on " + FisDevice(config.dir) +
           (config.flashLocked ? ", every block locked" : "") + "\n" + PartitionTable(config.dir, "    ");
}

}  // namespace sim
