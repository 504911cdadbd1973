// The flash engine: MTD device access, the boot loader's partition table
// (FIS directory), the patch plan, writing and verifying partitions, backup
// and rollback, and the boot images of models that boot from a USB device.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/mtd.h"

// One row of the patch plan.
struct PATCHINFO {
    const char *name;   // partition name in the FIS directory (case-insensitive)
    const char *file;   // image file in the update directory
    uint32_t start;     // byte address in the flash
    uint32_t datalen;   // bytes of image data
    uint32_t size;      // partition size in bytes
    int balance;        // erase blocks of the partition minus blocks the data needs
    int adjust;         // erase blocks added (+) or taken (-) by the resize
    int fneedupdate;    // 1: erased and rewritten
    int frequired;      // boot-device layout: image required, backup must succeed
};

// A partition name and its device node.
struct MTD_DEVICE {
    const char *name;
    const char *device;
};

inline constexpr int kPatchRowsMax = 9;
inline constexpr int kMtdDevicesMax = 9;

// The plan and the device map, filled by the driver from a layout.
extern PATCHINFO gPatchInfo[kPatchRowsMax];
extern int gPatchCount;
extern MTD_DEVICE gMtdDevices[kMtdDevicesMax];
extern char gszDevMtdPartition[10];
extern uint32_t gEraseBlockSize;

// The layouts the driver chooses from.
struct FLASH_LAYOUT {
    const PATCHINFO *rows;
    int count;
    const MTD_DEVICE *devices;  // nullptr for the boot-device layout
    const char *fisDevice;      // nullptr for the boot-device layout
};
extern const FLASH_LAYOUT kLayoutEightPartitions;
extern const FLASH_LAYOUT kLayoutSixPartitions;
extern const FLASH_LAYOUT kLayoutBootDevice;

// Copies a layout into the plan, the device map and gszDevMtdPartition.
void UPDTLoadLayout(const FLASH_LAYOUT &layout);

// MTD device access.
int QUILMTDGetDeviceInfo(const char *szDevice, struct mtd_info_user *pInfo, size_t cbInfo);
int QUILMTDGetPartitionInfo(const char *szDevice, void *pBuf, int cbBuf, int *pcbUsed);
int QUILMTDErasePartition(const char *szDevice);
int QUILMTDILock(const char *szDevice, int lock);
int QUILMTDUnlockPartition(const char *szDevice);
int QUILMTDModifyPartitionSize(const char *szDevice, uint32_t start, uint32_t size);
int QUILMTDModifyFISEntry(const char *szFisDevice, const FIS_ENTRY_INFO *pInfo);

// The patch plan.
int UPDTInitPatchInfo(const FIS_ENTRY *pEntries, int count);
const char *SzUPDTGetDeviceByName(const char *szName);
int GetIdxByName(const char *szName, const FIS_ENTRY *pEntries, int count);
int UPDTGetChecksum(const char *szPath, char *szCrc, char *szSize);
void UPDTKeepPartition(PATCHINFO *pRow, const FIS_ENTRY *pEntry);
bool UPDTIsFixedPartition(const char *szName);
bool UPDTHasNegativeBalance(const PATCHINFO *pRows, int count);
int ErrUPDTAdjustPartitionSize(PATCHINFO *pRows, int count);

// Patch application.
int UPDTDoPatch(const FIS_ENTRY *pEntries, int count);
int UPDTCopyFile(const char *szSrc, const char *szDst, int64_t cbNeeded, size_t cbChunk);
int UPDTVerifyFile(const char *szSrc, const char *szDst, int64_t cbNeeded, size_t cbChunk);

// Backup and rollback.
int UPDTBackupOldPartition(const FIS_ENTRY *pEntries, int count);
int UPDTRollBack(const FIS_ENTRY *pEntries, int count);

// The backup across power cuts. UPDTBackupResume looks for the complete
// backup of an interrupted update in "b@ckup": none, 0; one, its FIS
// directory (the flash before that update; malloc'd, *ppEntries) and the
// number of entries, with gbBackupResumed set; a damaged one, -1. While
// gbBackupResumed is set the backup step keeps that backup and the rollback
// restores every partition of the plan from it.
extern bool gbBackupResumed;
int UPDTBackupResume(FIS_ENTRY **ppEntries);
// Puts the FIS directory partition back from the backup, as the rollback
// does: a cut-off update may have left it half written, and the patch
// rewrites the entries of the partitions in it; 0 or -1.
int UPDTRestoreFisDirectory(const FIS_ENTRY *pEntries, int count);
// Syncs the backup files and marks the backup complete; 0 or -1.
int UPDTBackupMarkComplete(const FIS_ENTRY *pEntries, int count);
// Removes the mark, first of all when the backup is no longer needed.
void UPDTBackupDiscardMark();
// Removes the backup directory with everything in it, through its
// descriptor, when it is this program's own; anything else at its name is
// left where it is. False (logged) when it could not be removed.
bool UPDTBackupRemove();
// The entries of a FIS directory in its on-flash bytes, up to the end
// marker (malloc'd, *ppEntries, NULL for none): their count, or -1 when the
// bytes end before an end marker.
int UPDTParseFisDirectory(const unsigned char *pBytes, size_t cbBytes, FIS_ENTRY **ppEntries);

// Boot-device images of USB-boot models.
int QUILBootInitPatch();
int QUILBootBackupImages();
int QUILBootInstallImages();
int QUILBootVerifyPatch();
int QUILBootRestoreImages();
// The boot images are all new or all old again: the backup's mark goes, so
// that the next update backs up afresh.
void QUILBootBackupDone();

// Boot lock, install flag and mounting.
inline constexpr const char *kBootMountPoint = "/tmp/bootmnt";
inline constexpr const char *kBootDevice = "/dev/quilboot2";
bool QUILBootSemGet(int *pSemId);
bool QUILBootSemSignal();
bool QUILBootInstallRelease();
int QUILBootMount(const char *szDevice, int mode);
int QUILBootPartitionUnlock();
int QUILBootPartitionLock();
int UPDTMountPartition(const char *szDevPath, const char *szPath);
int UPDTForceUmount(const char *szPath);

// Checksum lists.
int QUILChecksumVerifyDir(const char *szDir);
int QUILChecksumListVerify(const char *szDir);
int QUILChecksumSample(const char *szPath, int *pOffset, int *pSample, int *pSize);
int QUILChecksumCompare(const char *szCrc, const char *szSize);
