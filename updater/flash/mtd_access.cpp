// MTD device access: a partition's geometry, the boot loader's FIS directory,
// erase and write protection of whole partitions, and the platform driver's
// requests that move a partition and rewrite a FIS directory entry. Every
// operation opens the device, makes its request and closes it again; each
// failure is one system-log line and -1. The library's error record is not
// touched.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/log.h"
#include "platform/mtd.h"
#include "updater/flash/flash.h"

// "<operation>(<line>): <message>" at error priority.
#define MTD_LOG(op, format, ...) \
    platform::Log(LOG_ERR, "%s(%d): " format, (op), __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr unsigned char kFisEndMarker = 0xFF;
constexpr size_t kFisInfoNameMax = sizeof(FIS_ENTRY_INFO::name) - 1;

// Opens the device read-write for a request that changes it.
std::unique_ptr<platform::MtdDevice> OpenForRequest(const char *op, const char *szDevice) {
    std::unique_ptr<platform::MtdDevice> device = platform::OpenMtd(szDevice, O_RDWR);
    if (!device) {
        MTD_LOG(op, "fail to open mtd device %s, errno = %d", szDevice, errno);
    }
    return device;
}

// The region of the whole partition, its length read from the device now.
bool WholePartition(platform::MtdDevice &device, const char *op, const char *szDevice, erase_info_user *region) {
    mtd_info_user info{};
    if (device.Ioctl(MEMGETINFO, &info) != 0) {
        MTD_LOG(op, "Could not get MTD device info for %s, errno = %d", szDevice, errno);
        return false;
    }
    region->start = 0;
    region->length = info.size;
    return true;
}

// Sends a request about the whole partition (erase, lock, unlock): 0, or -1
// with the failed `action` logged.
int WholePartitionRequest(const char *op, const char *szDevice, unsigned long request, const char *action) {
    if (szDevice == nullptr) {
        MTD_LOG(op, "parameter error");
        return -1;
    }
    const std::unique_ptr<platform::MtdDevice> device = OpenForRequest(op, szDevice);
    erase_info_user region{};
    if (!device || !WholePartition(*device, op, szDevice, &region)) {
        return -1;
    }
    if (device->Ioctl(request, &region) != 0) {
        platform::Log(LOG_ERR, "Could not %s MTD device: %s, errno = %d\n", action, szDevice, errno);
        return -1;
    }
    return 0;
}

}  // namespace

int QUILMTDGetDeviceInfo(const char *szDevice, struct mtd_info_user *pInfo, size_t cbInfo) {
    constexpr const char *kOp = "QUILMTDGetDeviceInfo";
    if (szDevice == nullptr || pInfo == nullptr || cbInfo < sizeof(mtd_info_user)) {
        MTD_LOG(kOp, "parameter error");
        return -1;
    }
    std::memset(pInfo, 0, cbInfo);
    const std::unique_ptr<platform::MtdDevice> device = platform::OpenMtd(szDevice, O_RDONLY);
    if (!device) {
        MTD_LOG(kOp, "fail to open mtd device, errno = %d", errno);
        return -1;
    }
    if (device->Ioctl(MEMGETINFO, pInfo) != 0) {
        MTD_LOG(kOp, "fail to get mtd size, errno = %d", errno);
        return -1;
    }
    return 0;
}

// Reads the FIS directory entry by entry up to its end marker. Without a
// buffer (and cbBuf 0) the entries are only counted.
int QUILMTDGetPartitionInfo(const char *szDevice, void *pBuf, int cbBuf, int *pcbUsed) {
    constexpr const char *kOp = "QUILMTDGetPartitionInfo";
    const bool count_only = pBuf == nullptr;
    if (szDevice == nullptr || pcbUsed == nullptr || (count_only ? cbBuf != 0 : cbBuf <= 0)) {
        MTD_LOG(kOp, "parameter error");
        return -1;
    }
    const std::unique_ptr<platform::MtdDevice> device = platform::OpenMtd(szDevice, O_RDONLY);
    if (!device) {
        MTD_LOG(kOp, "fail to open mtd device, errno = %d", errno);
        return -1;
    }
    auto *copy_to = static_cast<unsigned char *>(pBuf);
    int count = 0;
    int bytes = 0;
    while (true) {
        unsigned char entry[sizeof(FIS_ENTRY)] = {};
        errno = 0;
        if (device->Read(entry, sizeof entry) != static_cast<ssize_t>(sizeof entry)) {
            MTD_LOG(kOp, "failed to read from %s(errno = %d)", szDevice, errno);
            return -1;
        }
        if (entry[0] == kFisEndMarker) {
            *pcbUsed = bytes;
            return count;
        }
        ++count;
        bytes += static_cast<int>(sizeof entry);
        if (count_only) {
            continue;
        }
        if (bytes > cbBuf) {
            MTD_LOG(kOp, "not enough memory");
            return -1;
        }
        std::memcpy(copy_to, entry, sizeof entry);
        copy_to += sizeof entry;
    }
}

int QUILMTDErasePartition(const char *szDevice) {
    return WholePartitionRequest("QUILMTDErasePartition", szDevice, MEMERASE, "erase");
}

// lock 1 write-protects the whole partition, any other value unprotects it.
int QUILMTDILock(const char *szDevice, int lock) {
    return WholePartitionRequest("QUILMTDILock", szDevice, lock == 1 ? MEMLOCK : MEMUNLOCK, "lock/unlock");
}

int QUILMTDUnlockPartition(const char *szDevice) { return QUILMTDILock(szDevice, 0); }

int QUILMTDModifyPartitionSize(const char *szDevice, uint32_t start, uint32_t size) {
    constexpr const char *kOp = "QUILMTDModifyPartitionSize";
    if (szDevice == nullptr) {
        MTD_LOG(kOp, "parameter error");
        return -1;
    }
    const std::unique_ptr<platform::MtdDevice> device = OpenForRequest(kOp, szDevice);
    if (!device) {
        return -1;
    }
    MTD_PART_GEOMETRY geometry{start, size};
    if (device->Ioctl(MTDIOC_MODIFY_PARTITION_SIZE, &geometry) != 0) {
        platform::Log(LOG_ERR, "Failed to set the mtd info of %s by ioctl, errno = %d\n", szDevice, errno);
        return -1;
    }
    return 0;
}

// The driver receives the name cut to 15 characters and zero-filled.
int QUILMTDModifyFISEntry(const char *szFisDevice, const FIS_ENTRY_INFO *pInfo) {
    constexpr const char *kOp = "QUILMTDModifyFISEntry";
    if (szFisDevice == nullptr || pInfo == nullptr) {
        MTD_LOG(kOp, "parameter error");
        return -1;
    }
    const std::unique_ptr<platform::MtdDevice> device = OpenForRequest(kOp, szFisDevice);
    if (!device) {
        return -1;
    }
    FIS_ENTRY_INFO info{};
    std::memcpy(info.name, pInfo->name, strnlen(pInfo->name, kFisInfoNameMax));
    info.start = pInfo->start;
    info.size = pInfo->size;
    info.datalen = pInfo->datalen;
    if (device->Ioctl(MTDIOC_MODIFY_FIS_ENTRY, &info) != 0) {
        platform::Log(LOG_ERR, "%s: Failed to set the mtd info of %s by ioctl, errno = %d\n", kOp, szFisDevice,
                      errno);
        return -1;
    }
    return 0;
}
