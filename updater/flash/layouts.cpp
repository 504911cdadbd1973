// The flash layouts of the appliance models and the plan they are copied into.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "updater/flash/flash.h"

// Static storage, so the plan and the device map are zero until UPDTLoadLayout fills them.
PATCHINFO gPatchInfo[kPatchRowsMax];
int gPatchCount;
MTD_DEVICE gMtdDevices[kMtdDevicesMax];
char gszDevMtdPartition[10];
uint32_t gEraseBlockSize;

namespace {

// Only name, file and frequired come from the layout; addresses, lengths, balances and the update
// flag start at 0 for the plan to fill.
constexpr PATCHINFO Row(const char *name, const char *file, int required) {
    return PATCHINFO{name, file, 0, 0, 0, 0, 0, 0, required};
}

constexpr PATCHINFO kEightRows[] = {
    Row("RedBoot", "RedBoot.msys", 1), Row("zImage", "zImage", 1),
    Row("rd.gz", "rd.bin", 1),         Row("AllLib.tgz", "AllLib.tgz", 1),
    Row("vendor", "vendor", 1),        Row("quilcfg", "quilcfg", 1),
    Row("RedBoot Config", "RedBoot Config", 1), Row("FIS Directory", "FIS Directory", 1),
};
// The null pair ends the map for UPDTLoadLayout's loop; the eight devices and it fill all nine
// slots.
constexpr MTD_DEVICE kEightDevices[] = {
    {"RedBoot", "/dev/mtd0"}, {"zImage", "/dev/mtd1"},         {"rd.gz", "/dev/mtd2"},
    {"AllLib.tgz", "/dev/mtd3"}, {"vendor", "/dev/mtd4"},      {"quilcfg", "/dev/mtd5"},
    {"RedBoot Config", "/dev/mtd6"}, {"FIS Directory", "/dev/mtd7"}, {nullptr, nullptr},
};

constexpr PATCHINFO kSixRows[] = {
    Row("RedBoot", "RedBoot.msys", 1), Row("zImage", "zImage", 1), Row("rd.gz", "rd.bin", 1),
    Row("vendor", "vendor", 1),        Row("RedBoot Config", "RedBoot Config", 1),
    Row("FIS Directory", "FIS Directory", 1),
};
constexpr MTD_DEVICE kSixDevices[] = {
    {"RedBoot", "/dev/mtd0"}, {"zImage", "/dev/mtd1"}, {"rd.gz", "/dev/mtd2"},
    {"vendor", "/dev/mtd3"},  {"RedBoot Config", "/dev/mtd4"}, {"FIS Directory", "/dev/mtd5"},
    {nullptr, nullptr},
};

// vendor has frequired 0 here, the only row of any layout that is not required.
constexpr PATCHINFO kBootRows[] = {
    Row("zImage", "zImage", 1),
    Row("rd.gz", "rd.bin", 1),
    Row("vendor", "vendor", 0),
};

}  // namespace

const FLASH_LAYOUT kLayoutEightPartitions{kEightRows, static_cast<int>(std::size(kEightRows)), kEightDevices,
                                          "/dev/mtd7"};
const FLASH_LAYOUT kLayoutSixPartitions{kSixRows, static_cast<int>(std::size(kSixRows)), kSixDevices, "/dev/mtd5"};
// No device map and no FIS device, so gszDevMtdPartition becomes empty.
const FLASH_LAYOUT kLayoutBootDevice{kBootRows, static_cast<int>(std::size(kBootRows)), nullptr, nullptr};

// Both arrays are cleared before copying, so slots beyond the new layout keep no rows of an
// earlier one. The layout must have at most nine rows, and its devices a null name within nine
// entries.
void UPDTLoadLayout(const FLASH_LAYOUT &layout) {
    std::fill(std::begin(gPatchInfo), std::end(gPatchInfo), PATCHINFO{});
    std::copy_n(layout.rows, layout.count, gPatchInfo);
    gPatchCount = layout.count;
    std::fill(std::begin(gMtdDevices), std::end(gMtdDevices), MTD_DEVICE{});
    if (layout.devices != nullptr) {
        for (int i = 0; layout.devices[i].name != nullptr; ++i) {
            gMtdDevices[i] = layout.devices[i];
        }
    }
    // snprintf cuts to nine characters; "/dev/mtd7" has exactly nine.
    std::snprintf(gszDevMtdPartition, sizeof gszDevMtdPartition, "%s",
                  layout.fisDevice != nullptr ? layout.fisDevice : "");
}
