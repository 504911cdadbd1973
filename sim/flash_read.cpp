/*
 * Reads an appliance's flash layout from the host side. DIR/sim/mtd.conf supplies the erase size
 * and the path of the FIS directory file, and ReadFlashGeometry decodes that file's fixed-size
 * entries into partitions sorted by start address. PartitionFile and PartitionData then address
 * partition N as DIR/dev/mtdN, so N is a position in that sorted order.
 */
#include "sim/flash_read.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/mtd.h"
#include "sim/errors.h"
#include "sim/files.h"
#include "sim/kv.h"

namespace sim {

namespace {

constexpr const char *kMtdConf = "/sim/mtd.conf";

// Built byte by byte, lowest first, so the value does not depend on the host's byte order.
uint32_t LoadLe32(const void *p) {
    const auto *b = static_cast<const uint8_t *>(p);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

// Only the eight-partition layout is searched; a name it lacks serves as its own file name.
std::string ImageFileOf(const std::string &name) {
    const FLASH_LAYOUT &layout = LayoutOf(Model::kEight);
    for (int i = 0; i < layout.count; ++i) {
        if (strcasecmp(layout.rows[i].name, name.c_str()) == 0) {
            return layout.rows[i].file;
        }
    }
    return name;
}

FlashPartition DecodeEntry(const char *raw) {
    FIS_ENTRY entry;
    // Copying into a local entry avoids reading a struct through an unaligned pointer, and strnlen
    // bounds a name that fills its field without a terminator.
    std::memcpy(&entry, raw, sizeof entry);
    FlashPartition part;
    part.name.assign(entry.name, strnlen(entry.name, sizeof entry.name));
    part.file = ImageFileOf(part.name);
    part.start = LoadLe32(&entry.start);
    part.size = LoadLe32(&entry.size);
    part.datalen = LoadLe32(&entry.datalen);
    return part;
}

}  // namespace

uint32_t FlashEraseSize(const std::string &dir) {
    const auto value = ReadKey(dir + kMtdConf, "erasesize");
    if (!value) {
        throw SimError(dir + " has no flash (no erasesize in " + dir + kMtdConf + ")");
    }
    return static_cast<uint32_t>(ParseSize(*value));
}

std::string FisDevice(const std::string &dir) {
    const auto value = ReadKey(dir + kMtdConf, "fisdevice");
    if (!value || !value->starts_with("/dev/")) {
        throw SimError(dir + " has no flash (no fisdevice in " + dir + kMtdConf + ")");
    }
    return *value;
}

std::string PartitionFile(const std::string &dir, size_t index) { return dir + "/dev/mtd" + std::to_string(index); }

FlashGeometry ReadFlashGeometry(const std::string &dir) {
    FlashGeometry geometry;
    geometry.eraseSize = FlashEraseSize(dir);
    const std::string directory = ReadFile(dir + FisDevice(dir));
    // Only whole entries are decoded, and an entry whose first byte is 0xFF ends the list.
    // stable_sort keeps directory order among equal starts.
    for (size_t pos = 0; pos + sizeof(FIS_ENTRY) <= directory.size(); pos += sizeof(FIS_ENTRY)) {
        if (static_cast<uint8_t>(directory[pos]) == 0xFF) {
            break;
        }
        geometry.partitions.push_back(DecodeEntry(directory.data() + pos));
    }
    std::stable_sort(geometry.partitions.begin(), geometry.partitions.end(),
                     [](const FlashPartition &a, const FlashPartition &b) { return a.start < b.start; });
    return geometry;
}

std::string PartitionData(const std::string &dir, size_t index, uint32_t datalen) {
    return ReadPrefix(PartitionFile(dir, index), datalen);
}

}  // namespace sim
