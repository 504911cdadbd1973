// Room on the disks' system partition for the update to unpack.
#include <fcntl.h>

#include <cinttypes>

#include "platform/block.h"
#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/conf.h"
#include "updater/common/log.h"
#include "updater/facts.h"
#include "updater/staging.h"

namespace {

constexpr const char *kRaidSystemDevice = "/dev/md0";
constexpr const char *kSystemDisk = "/dev/hda";
// Headroom added to the extract size: an extract of 100000 KB needs 110240 KB of room.
constexpr int64_t kExtractMarginKB = 10240;
constexpr uint64_t kLegacySmallSectors = 273042;
constexpr uint64_t kLegacyLargeSectors = 530082;
// Room reported for a resizeable partition in place of its current size.
constexpr uint32_t kGrowablePartitionKB = 361431;
// Partition 3 must start at this sector or later for partition 1 to count as resizeable.
constexpr uint64_t kLowestGrowableThirdStart = 1333332;

// Available kilobytes of the system partition; false when they cannot be known.
bool RaidSystemRoom(uint32_t *pAvailKB) {
    qlib::UniqueFd fd(open(platform::Resolve(kRaidSystemDevice).c_str(), O_RDONLY));
    if (!fd) {
        UPDT_LOG(LOG_ERR, "Failed to open [%s]", kRaidSystemDevice);
        return false;
    }
    uint64_t bytes = 0;
    if (!platform::BlockDeviceSize(fd.get(), &bytes)) {
        UPDT_LOG(LOG_ERR, "Failed to ioctl get size [BLKGETSIZE64]");
        return false;
    }
    *pAvailKB = static_cast<uint32_t>(bytes >> 10);
    return true;
}

bool DiskSystemRoom(uint32_t *pAvailKB) {
    uint64_t start = 0;
    unsigned id = 0;
    const int64_t sectors = RCPartitionConfigs(1, kSystemDisk, &start, &id);
    if (sectors < 0) {
        UPDT_LOG(LOG_ERR, "RCPartitionConfigs(/dev/hda1) failed");
        return false;
    }
    *pAvailKB = UPDTIsSystemPartitionResizeable(static_cast<uint64_t>(sectors))
                    ? kGrowablePartitionKB
                    : static_cast<uint32_t>(static_cast<uint64_t>(sectors) / 2);
    return true;
}

}  // namespace

int UPDTIsSystemPartitionResizeable(uint64_t partition1Sectors) {
    uint64_t start = 0;
    unsigned id = 0;
    // When partition 3 cannot be read, partition 1 counts as not resizeable.
    if (RCPartitionConfigs(3, kSystemDisk, &start, &id) < 0) {
        UPDT_LOG(LOG_ERR, "RCPartitionConfigs(/dev/hda3) failed");
        return 0;
    }
    if (start < kLowestGrowableThirdStart) {
        UPDT_LOG(LOG_ERR, "System Partition is not resizeable. (%llu)", static_cast<unsigned long long>(start));
        return 0;
    }
    // Only the two exact partition-1 sizes qualify; any other count gives 0.
    return partition1Sectors == kLegacySmallSectors || partition1Sectors == kLegacyLargeSectors ? 1 : 0;
}

int UPDTCheckSystemPartition(int64_t extractSizeKB) {
    uint32_t availKB = 0;
    // RAID models measure the whole md0 device; others use partition 1 of the disk table.
    const bool known = QLIBCConfSupportRaid() ? RaidSystemRoom(&availKB) : DiskSystemRoom(&availKB);
    if (!known) {
        // Room that cannot be measured counts as too little.
        return 0;
    }
    const int64_t requiredKB = extractSizeKB + kExtractMarginKB;
    // Example: 300000 KB available and an extract of 295000 KB needs 305240 KB, so the check
    // fails.
    if (requiredKB > static_cast<int64_t>(availKB)) {
        UPDT_LOG(LOG_ERR, "System Partition is not sufficient. (%lu < %lld)", static_cast<unsigned long>(availKB),
                 static_cast<long long>(requiredKB));
        return 0;
    }
    return 1;
}
