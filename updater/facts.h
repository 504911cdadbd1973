// Facts about the appliance that the driver decides its course by, and the
// one setting it changes for the duration of an update (eth0's MTU).
#pragma once

#include <cstdint>

#include "qlib/list.h"

// Kernel files of the appliance.
inline constexpr const char *kUsbBootKernelFile = "/proc/sys/kernel/quil_dyn_module";
inline constexpr const char *kHwVersionKernelFile = "/proc/sys/kernel/quil_hw_version";
inline constexpr const char *kMountTable = "/proc/mounts";

// 1 when the appliance boots from its internal USB device.
int QUILIsUsbBoot();
// 1 on the small ("junior") flash models.
int QUILIsJuniorModel();

// The device of the disks' system partition ("/dev/md0" or "/dev/sda1").
int QUILDiskSysDevicePathGet(char *szDevPath, int cbDevPath);

// Volume kinds of QUILVolumePathParse.
enum VolumeKind {
    kVolumeInternal = 1,
    kVolumeX = 2,
    kVolumeUsb = 4,
    kVolumeSata = 8,
};
int QUILVolumePathParse(const char *szPath, int *pNumber, int *pKind);

// Mount points from the mount table.
enum FsPathMode {
    kFsPathAny = 0,
    kFsPathReadWrite = 0x1,
    kFsPathReadOnly = 0x2,
};
struct FS_PATH_FILTER {
    const char *szPrefix;  // nullptr: every mount point
    int mode;              // FsPathMode bits
};
int QUILFSPathEnum(const FS_PATH_FILTER *pFilter, QLIBSZLIST **ppList);

// Whether szVolume is itself a mount point, mounted read-write.
bool UPDTVolumeIsMounted(const char *szVolume);

// Available bytes of the file system that holds szPath; 0 on failure.
uint64_t QUILFSGetAvailSize(const char *szPath);

// One mounted file system.
struct FS_INFO {
    char szPath[256];
    char szDevice[256];
    uint64_t ullAvail;
    uint64_t ullTotal;
    int access;  // 2 read-only, 1 read-write
    int type;    // file system kind code
};
int FSInfoGetAll(const QLIBSZLIST *pPaths, FS_INFO ***pppInfo);
int FSInfoGet(const char *szPath, FS_INFO **ppInfo);
void FSInfoFree(FS_INFO *pInfo);

// The files of the core system, four names of 64 bytes each.
inline constexpr int kSystemPatchFileCount = 4;
inline constexpr int kSystemPatchNameSize = 64;
int QUILSystemPatchFileGet(char *pBuf, int cbBuf, int *pCount);

// Size in sectors of partition n of a disk, with its start and id; -1 on failure.
int64_t RCPartitionConfigs(int n, const char *szDisk, uint64_t *pStart, unsigned *pId);

int QUILNetSetMTUValue(const char *szValue, const char *szIf);
int QUILNetConfSetMTUValue(const char *szValue, const char *szIf);

// Prints the banner line of "-h".
void UPDTPrintBanner();
