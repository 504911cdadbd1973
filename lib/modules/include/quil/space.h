// The storage-space lock: exclusive locks, one per kind of storage object,
// shared by every program of the appliance that changes storage objects.
//
// Each object bit has its lock file "/tmp/space/lock/space_<bit>" (decimal
// bit value, e.g. "/tmp/space/lock/space_16" for iSCSI targets), locked with
// an exclusive flock(2). A program holds it while it reads and rewrites the
// object's configuration.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define QUIL_SPACE_LOCK_DIR "/tmp/space/lock"

enum {
    QUIL_SPACE_LOCK_ISCSI_LUN = 8,
    QUIL_SPACE_LOCK_ISCSI_TARGET = 16,
    QUIL_SPACE_LOCK_ISCSI_MAPPING = 32,
    QUIL_SPACE_LOCK_ISCSI_ACL = 64,
};

// Takes the lock of every bit in `bits`, waiting up to iTimeout seconds
// (0: one attempt). 0, or -1 (0x0400 when another holder kept it, 0x0C00 when
// the lock directory or a lock file cannot be made). A failed call holds none
// of the bits it asked for.
int QUILSpaceLock(unsigned bits, int iTimeout);
// Releases the locks of `bits` held by this process. 0, or -1 (0x0500).
int QUILSpaceUnlock(unsigned bits);

#ifdef __cplusplus
}
#endif
