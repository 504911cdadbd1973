// The images of a package: one per layout row, deterministic bytes of the
// package's release; for flash models the FIS directory that describes the
// flash with the new data lengths; for USB boot the checksum list.
#include <strings.h>

#include <algorithm>

#include "platform/mtd_model.h"
#include "sim/appliance.h"
#include "sim/errors.h"
#include "sim/files.h"
#include "sim/flash_read.h"
#include "sim/image.h"
#include "sim/package.h"
#include "updater/flash/checksum_list.h"

namespace sim {

namespace {

bool SameName(std::string_view a, std::string_view b) {
    // The lengths are compared first, so strncasecmp never reads past b and "RedBootX" does not
    // match "RedBoot".
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The flash the package is made for: the appliance's, or a planned one.
FlashGeometry TargetGeometry(const PackageConfig &config) {
    // With --appliance, the package targets that appliance's existing flash; otherwise PlanFlash
    // builds one from the geometry options.
    if (!config.appliance.empty()) {
        return ReadFlashGeometry(config.appliance);
    }
    return PlanFlash(config.model, config.geometry);
}

const FlashPartition &PartitionOf(const FlashGeometry &geometry, const char *name) {
    const FlashPartition *part = geometry.Find(name);
    if (part == nullptr) {
        throw SimError(std::string("the flash has no partition ") + name);
    }
    return *part;
}

// --size wins over --grow, which wins over the default. Matching goes through FindRow, so a
// partition name or an image file name selects the same row. With --grow, a 2 MiB partition with a
// 128 KiB erase block and N "1block" gives 2097152 + 131072 = 2228224. By default an image is 5/8
// of its partition, divided first: 2097152 / 8 * 5 = 1310720.
uint64_t ImageLength(const PackageConfig &config, const PATCHINFO &row, const FlashGeometry *geometry) {
    for (const auto &[name, bytes] : config.sizes) {
        if (FindRow(config.model, name) == FindRow(config.model, row.file)) {
            return bytes;
        }
    }
    for (const auto &[name, extra] : config.grows) {
        if (FindRow(config.model, name) == FindRow(config.model, row.file)) {
            if (geometry == nullptr) {
                throw SimError("--grow is for the flash models");
            }
            const FlashPartition &part = PartitionOf(*geometry, row.name);
            return part.size + ParseSize(extra, geometry->eraseSize);
        }
    }
    if (geometry == nullptr) {
        // USB boot has no partitions, so without --size the length comes from the boot layout's
        // default for the file.
        return DefaultBootImageLength(row.file);
    }
    return PartitionOf(*geometry, row.name).size / 8 * 5;
}

std::string BootLoaderOf(const std::string &appliance) {
    const FlashGeometry geometry = ReadFlashGeometry(appliance);
    for (size_t i = 0; i < geometry.partitions.size(); ++i) {
        if (SameName(geometry.partitions[i].name, "RedBoot")) {
            // Takes the first datalen bytes of the appliance's RedBoot partition, the length its
            // flash records as used.
            return PartitionData(appliance, i, geometry.partitions[i].datalen);
        }
    }
    throw SimError(appliance + " has no RedBoot partition");
}

std::string ImageOf(const PackageConfig &config, const PATCHINFO &row, const FlashGeometry *geometry) {
    // This path skips ImageLength, so a --size or --grow on RedBoot has no effect when
    // --same-bootloader-as is given.
    if (SameName(row.name, "RedBoot") && !config.sameBootloaderAs.empty()) {
        return BootLoaderOf(config.sameBootloaderAs);
    }
    return ReleaseImage(config.model, row.file, config.release, ImageLength(config, row, geometry));
}

std::string SummaryLine(const std::string &file, uint64_t length) {
    return "  " + file + ": " + std::to_string(length) + " bytes\n";
}

// The directory the package's "FIS Directory" image holds: the flash's
// partitions with the data lengths of the package's images.
std::string FisDirectoryImage(const FlashGeometry &geometry) {
    std::vector<platform::mtdsim::FisEntryLayout> entries;
    for (const FlashPartition &part : geometry.partitions) {
        // The directory's own entry gets the length of a directory image with this many entries.
        // Every other entry takes the datalen that WriteFlashImages set from the written images.
        const bool self = SameName(part.name, kFisName);
        entries.push_back({part.name, part.start, part.size,
                           self ? FisDirectoryLength(geometry.partitions.size()) : part.datalen});
    }
    return platform::mtdsim::BuildFisDirectory(entries, FisDirectoryLength(entries.size()));
}

// An image longer than its partition makes the updater move partitions and
// rewrite their directory entries one by one; a directory image of the old
// places would undo that, so such a package carries none.
bool NeedsResize(const FlashGeometry &geometry) {
    return std::any_of(geometry.partitions.begin(), geometry.partitions.end(),
                       [](const FlashPartition &part) { return part.datalen > part.size; });
}

std::string WriteFlashImages(const PackageConfig &config) {
    // A working copy. Each written image's length replaces its partition's datalen, so the
    // directory and NeedsResize describe the package, while left-out images keep the target
    // flash's datalen.
    FlashGeometry geometry = TargetGeometry(config);
    const FLASH_LAYOUT &layout = LayoutOf(config.model);
    std::string summary;
    for (int i = 0; i < layout.count; ++i) {
        const PATCHINFO &row = layout.rows[i];
        // The FIS directory row is skipped here because its image is built from the other rows
        // after the loop.
        if (SameName(row.name, kFisName) || LeavesOut(config, row.file)) {
            continue;
        }
        const std::string bytes = ImageOf(config, row, &geometry);
        WriteFile(config.dir + "/" + row.file, bytes);
        geometry.Find(row.name)->datalen = static_cast<uint32_t>(bytes.size());
        summary += SummaryLine(row.file, bytes.size());
    }
    if (LeavesOut(config, kFisName)) {
        return summary;
    }
    if (NeedsResize(geometry)) {
        // The size check runs after the loop, once every new datalen is known, so any single
        // oversized image drops the directory image.
        return summary + "  " + kFisName + ": left out (an image outgrows its partition)\n";
    }
    const std::string directory = FisDirectoryImage(geometry);
    WriteFile(config.dir + "/" + kFisName, directory);
    return summary + SummaryLine(kFisName, directory.size()) + "    (the flash it describes: " +
           std::to_string(geometry.Span()) + " bytes, erase block " + std::to_string(geometry.eraseSize) + ")\n";
}

std::string WriteBootImages(const PackageConfig &config) {
    const FLASH_LAYOUT &layout = LayoutOf(config.model);
    std::vector<std::string> names;
    std::string summary;
    for (int i = 0; i < layout.count; ++i) {
        const PATCHINFO &row = layout.rows[i];
        if (LeavesOut(config, row.file)) {
            continue;
        }
        // USB images get no geometry. ImageLength uses --size or the boot layout default, and
        // WriteImages has already rejected --grow.
        const std::string bytes = ImageOf(config, row, nullptr);
        WriteFile(config.dir + "/" + row.file, bytes);
        names.emplace_back(row.file);
        summary += SummaryLine(row.file, bytes.size());
    }
    // The list covers the written files in layout order. With every image left out, no list is
    // written, even when it is not left out.
    if (!LeavesOut(config, checksum::kListName) && !names.empty()) {
        const int code = checksum::WriteList(config.dir, names);
        if (code != 0) {
            throw SimError("cannot write the checksum list (code " + std::to_string(code) + ")");
        }
        summary += "  " + std::string(checksum::kListName) + ": " + std::to_string(names.size()) + " files\n";
    }
    return summary;
}

}  // namespace

std::string WriteImages(const PackageConfig &config) {
    if (config.model == Model::kUsb) {
        // These options need a flash geometry or a RedBoot partition, which USB boot lacks, so
        // they fail before any image is written.
        if (!config.appliance.empty() || !config.sameBootloaderAs.empty() || !config.grows.empty()) {
            throw SimError("--appliance, --same-bootloader-as and --grow are for the flash models");
        }
        return WriteBootImages(config);
    }
    return WriteFlashImages(config);
}

}  // namespace sim
