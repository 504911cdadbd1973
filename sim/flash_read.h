// Reading an appliance's flash from outside: its FIS directory (from the
// partition file that DIR/sim/mtd.conf names) and its partition files.
#pragma once

#include <string>

#include "sim/geometry.h"

namespace sim {

// The appliance's flash as its FIS directory describes it, in flash-address
// order (index N is /dev/mtdN); the image file names are those of the
// layout, or the partition name for a partition no layout knows. Throws when
// the appliance has no readable flash.
FlashGeometry ReadFlashGeometry(const std::string &dir);

// The erase-block size and the FIS directory device of DIR/sim/mtd.conf.
uint32_t FlashEraseSize(const std::string &dir);
std::string FisDevice(const std::string &dir);

// DIR/dev/mtdN.
std::string PartitionFile(const std::string &dir, size_t index);

// The first `datalen` bytes of partition `index`: the image it holds.
std::string PartitionData(const std::string &dir, size_t index, uint32_t datalen);

}  // namespace sim
