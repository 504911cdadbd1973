/*
 * Renders an appliance directory's contents as a text table. ListPartitions looks for sim/mtd.conf
 * first and dev/quilboot2 second, and throws if neither exists. With sim/mtd.conf it builds the
 * flash table: it reads the partition geometry from the directory, takes the cksum CRC of each
 * partition's data, and adds the MTD model's own start and size wherever they differ from the
 * geometry. With only dev/quilboot2 it builds the boot table: it reads the boot image's files,
 * sorts them by name and prints each one's size and CRC.
 */
#include "sim/partitions.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "platform/mtd_model.h"
#include "sim/bootfs.h"
#include "sim/errors.h"
#include "sim/files.h"
#include "sim/flash_read.h"
#include "updater/flash/checksum_list.h"

namespace sim {

namespace {

// snprintf cuts longer output into the 256-byte buffer, so one formatted piece never exceeds 255
// characters.
std::string Format(const char *format, auto... args) {
    char line[256];
    std::snprintf(line, sizeof line, format, args...);
    return line;
}

std::string CrcText(const std::string &dir, size_t index, const FlashPartition &part) {
    const std::string data = PartitionData(dir, index, part.datalen);
    // When the data read back is not exactly datalen bytes, the row shows "(short)" instead of a
    // CRC. A CRC is therefore only ever taken over exactly datalen bytes.
    if (data.size() != part.datalen) {
        return "(short)";
    }
    return std::to_string(CksumCrc(data));
}

// The model's own record of where the partition lies, when it differs.
std::string ModelPlaceNote(const std::optional<platform::mtdsim::FlashView> &view, size_t index,
                           const FlashPartition &part) {
    // A missing model view, or an index beyond the model's list, adds no note. The row still
    // prints even when the model has fewer partitions than the geometry.
    if (!view || index >= view->partitions.size()) {
        return {};
    }
    const auto &place = view->partitions[index];
    if (place.start == part.start && place.size == part.size) {
        return {};
    }
    // The leading two blanks separate the note from the crc column it follows on the same row.
    return Format("  (MTD model: start 0x%08" PRIX32 " size 0x%08" PRIX32 ")", place.start, place.size);
}

}  // namespace

uint32_t CksumCrc(const std::string &bytes) {
    checksum::PosixCrc crc;
    crc.Update(bytes.data(), bytes.size());
    return crc.Finish();
}

std::string PartitionTable(const std::string &dir, const std::string &indent) {
    const FlashGeometry geometry = ReadFlashGeometry(dir);
    // The view is optional, and it is consulted per row only to annotate a row; it never changes
    // the table's rows.
    const auto view = platform::mtdsim::ReadFlashView(dir);
    std::string table = indent + Format("%-10s %-16s %-10s %-10s %-10s %s\n", "device", "name", "start", "size",
                                        "datalen", "crc");
    for (size_t i = 0; i < geometry.partitions.size(); ++i) {
        const FlashPartition &part = geometry.partitions[i];
        // The device column is derived from the row index, so the third partition prints as
        // /dev/mtd2.
        table += indent + Format("%-10s %-16s 0x%08" PRIX32 " 0x%08" PRIX32 " 0x%08" PRIX32 " %s",
                                 ("/dev/mtd" + std::to_string(i)).c_str(), part.name.c_str(), part.start, part.size,
                                 part.datalen, CrcText(dir, i, part).c_str());
        // The note, which is often empty, goes before the newline so that it stays on its
        // partition's row.
        table += ModelPlaceNote(view, i, part) + "\n";
    }
    return table;
}

std::string BootTable(const std::string &dir, const std::string &indent) {
    const std::string image = dir + "/dev/quilboot2";
    std::string table = indent + Format("%-16s %-10s %s\n", "file", "size", "crc");
    std::vector<BootFile> files = ReadBootImage(image);
    // Sorting by name makes the listing independent of the order the files have inside the image.
    std::sort(files.begin(), files.end(), [](const BootFile &a, const BootFile &b) { return a.name < b.name; });
    for (const BootFile &file : files) {
        table += indent + Format("%-16s %-10zu %" PRIu32 "\n", file.name.c_str(), file.bytes.size(),
                                 CksumCrc(file.bytes));
    }
    return table;
}

std::string ListPartitions(const std::string &dir) {
    // The flash check comes first, so a directory holding both files is shown as a flash
    // appliance.
    if (Exists(dir + "/sim/mtd.conf")) {
        return "flash of " + dir + " (FIS directory on " + FisDevice(dir) + ")\n" + PartitionTable(dir, "");
    }
    if (Exists(dir + "/dev/quilboot2")) {
        return "boot partition of " + dir + " (/dev/quilboot2)\n" + BootTable(dir, "");
    }
    throw SimError(dir + " is no appliance: neither sim/mtd.conf nor dev/quilboot2");
}

}  // namespace sim
