// Room for the update (data volume, boot device, system partition), the copy
// of the core system files for a later migration, and the staging of the
// system archive on the data volume.
#pragma once

#include <cstdint>

#include "updater/version.h"

// 0 when an internal volume has room for twice the package, or there is none.
int CheckPackageSize(int64_t packageSizeKB);

// 0 when the boot partition mounted at "/tmp/bootmnt" takes the new images.
int QUILBootCheckSpace();

// Copies the core system files to "/.quil/patch" on the disks' system partition.
int UPDTSystemMigrationBackup();

// Stages "hda1.tgz" and "packages" on the volume; writes stage C progress up to 70.
int UPDTStageSystemArchive(const VERSION_INFO *pUpdate, int bExtract);

// 1 when the system partition has room for the update's extract size.
int UPDTCheckSystemPartition(int64_t extractSizeKB);
int UPDTIsSystemPartitionResizeable(uint64_t partition1Sectors);
