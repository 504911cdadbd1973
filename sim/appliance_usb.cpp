// The boot partition of a USB-boot appliance: a real ext2 (or vfat) image at
// DIR/dev/quilboot2 holding the kernel, the ramdisk, the vendor data and
// their checksum list.
#include "sim/appliance.h"
#include "sim/errors.h"
#include "sim/files.h"
#include "sim/image.h"
#include "sim/partitions.h"
#include "sim/scratch_dir.h"
#include "updater/flash/checksum_list.h"

namespace sim {

namespace {

bool LeftOut(const ApplianceConfig &config, const char *file) {
    for (const std::string &name : config.bootWithout) {
        // Names are compared through RowIndex, so any name that RowIndex maps to the file's row
        // leaves that file out, not only the exact file name.
        if (RowIndex(config.model, name) == RowIndex(config.model, file)) {
            return true;
        }
    }
    return false;
}

uint64_t BootFileLength(const ApplianceConfig &config, const char *file) {
    uint64_t length = DefaultBootImageLength(file);
    // There is no break, so of several --datalen entries for the same row the last one wins;
    // without any, the default length is used.
    for (const auto &[name, bytes] : config.dataLengths) {
        if (RowIndex(config.model, name) == RowIndex(config.model, file)) {
            length = bytes;
        }
    }
    return length;
}

// Writes the boot files into the staging directory; returns their names.
std::vector<std::string> StageBootFiles(const ApplianceConfig &config, const ScratchDir &staging) {
    std::vector<std::string> names;
    const FLASH_LAYOUT &layout = LayoutOf(config.model);
    // Every file of the model's layout is staged in row order unless --boot-without names it.
    for (int i = 0; i < layout.count; ++i) {
        const char *file = layout.rows[i].file;
        if (LeftOut(config, file)) {
            continue;
        }
        WriteFile(staging.Path(file), ReleaseImage(config.model, file, config.release, BootFileLength(config, file)));
        names.emplace_back(file);
    }
    return names;
}

}  // namespace

// zImage defaults to 1572864 bytes (1.5 MiB) and rd.bin to 2621440 bytes (2.5 MiB); any other name
// gets 8192 bytes.
uint64_t DefaultBootImageLength(std::string_view file) {
    if (file == "zImage") {
        return 1536ULL << 10;
    }
    if (file == "rd.bin") {
        return 2560ULL << 10;
    }
    return 8ULL << 10;  // vendor
}

std::string BuildBootDevice(const ApplianceConfig &config) {
    const ScratchDir staging;
    const std::vector<std::string> names = StageBootFiles(config, staging);
    // The checksum list is written only when at least one file was staged. If every file is left
    // out, the boot image holds no list.
    if (!names.empty()) {
        const int code = checksum::WriteList(staging.path(), names);
        if (code != 0) {
            throw SimError("cannot write the checksum list of the boot partition (code " + std::to_string(code) + ")");
        }
    }
    // The image is created at bootSize, in the chosen file system, from whatever the staging
    // directory holds.
    MakeBootImage(config.dir + "/dev/quilboot2", staging.path(), config.bootSize, config.bootFs);
    return "  boot partition: /dev/quilboot2, " + std::string(config.bootFs == BootFs::kExt2 ? "ext2" : "vfat") +
           ", " + std::to_string(config.bootSize) + " bytes\n" + BootTable(config.dir, "    ");
}

}  // namespace sim
