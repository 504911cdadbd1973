// Room for the update on the data volumes and on the boot device, and the
// copy of the core system files for a later system migration.
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/error.h"
#include "qlib/list.h"
#include "updater/common/execute.h"
#include "updater/common/log.h"
#include "updater/common/report.h"
#include "updater/driver.h"
#include "updater/facts.h"
#include "updater/flash/flash.h"
#include "updater/staging.h"

namespace {

// The system partition is mounted here for the migration backup, and the copies go to
// "/tmpRoot/.quil/patch"; UPDTSystemMigrationBackup unmounts it again.
constexpr const char *kDiskRoot = "/tmpRoot";
constexpr const char *kMigrationDir = "/.quil/patch";

bool IsInternalVolume(const char *path) {
    int number = 0;
    int kind = 0;
    // Any parse result other than 1, or any other kind, makes the path count as external in
    // VolumeHasRoom.
    return QUILVolumePathParse(path, &number, &kind) == 1 && kind == kVolumeInternal;
}

// Walks the writable volumes; true when the package can be staged.
bool VolumeHasRoom(int64_t needKB) {
    qlib::MallocPtr<QLIBSZLIST> owner(QLIBCSzListAlloc(1024));
    if (!owner) {
        return false;
    }
    // The list goes over as a raw pointer because the enumeration takes its address; reset takes
    // back whatever pointer the call left, so the list is freed on every return.
    QLIBSZLIST *paths = owner.release();
    const FS_PATH_FILTER filter{"/volume", kFsPathReadWrite};
    const int listed = QUILFSPathEnum(&filter, &paths);
    owner.reset(paths);
    if (listed < 0) {
        UPDT_LOG(LOG_ERR, "Failed to enumerate file system path, errno=%d \n", QLIBCErrGet());
        return false;
    }
    int external = 0;
    bool found = false;
    // The walk stops at the first internal volume with room, so external counts only the volumes
    // seen until then.
    for (int i = 0; i < paths->nItem && !found; ++i) {
        const char *path = QLIBCSzListGet(paths, i);
        if (!IsInternalVolume(path)) {
            ++external;
            continue;
        }
        // Available bytes shifted by 10 give KB, and the room must be strictly more: 2 MiB free
        // (2048 KB) for needKB 2048 is not enough.
        found = static_cast<int64_t>(QUILFSGetAvailSize(path) >> 10) > needKB;
    }
    if (external == paths->nItem) {
        // With no internal volume at all, an empty list included, the package is accepted without
        // a room check.
        return true;  // no internal volume to stage on
    }
    UPDT_LOG(LOG_ERR, "[%s] Find [%d] internal volume, external volume count= [%d]", "CheckPackageSize",
             paths->nItem, external);
    if (found) {
        return true;
    }
    char sentence[256];
    // The figure is needKB in whole MB plus one: needKB 3000 gives 2 + 1, shown as 3.00 MB.
    std::snprintf(sentence, sizeof sentence,
                  "Insufficient capacity for update. Please make sure the volume has at least %.2f MB available.",
                  static_cast<double>((needKB >> 10) + 1));
    UPDTMessageSet(sentence);
    return false;
}

// st_blocks counts 512-byte units, so this is the space the file takes on disk rather than its
// length.
int64_t AllocatedBytes(const struct stat &st) { return static_cast<int64_t>(st.st_blocks) * 512; }

// The estimate of step 4: only logged, the copy goes on whatever it says.
void EstimateMigrationRoom(const char (*names)[kSystemPatchNameSize], int count) {
    struct statfs fs {};
    if (statfs(platform::Resolve(kDiskRoot).c_str(), &fs) != 0) {
        UPDT_LOG(LOG_ERR, "failed to statfs %s", kDiskRoot);
        UPDT_LOG(LOG_ERR, "not enough space for backup quil image.");
        return;
    }
    int64_t room = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_bsize);
    // Free bytes minus each file's allocated size; an unreadable file ends the estimate with no
    // verdict.
    for (int i = 0; i < count; ++i) {
        struct stat st {};
        if (stat(names[i], &st) != 0) {
            UPDT_LOG(LOG_ERR, "can't stat file %s", names[i]);
            return;
        }
        room -= AllocatedBytes(st);
    }
    if (room < 0) {
        UPDT_LOG(LOG_ERR, "not enough space.");
    }
}

int CopySystemFiles(const char (*names)[kSystemPatchNameSize], int count) {
    char target[1024];
    std::snprintf(target, sizeof target, "%s%s", kDiskRoot, kMigrationDir);
    EstimateMigrationRoom(names, count);
    // A failed clear is only logged; the copy goes on into whatever the folder still holds.
    int status = UPDTShellStatus({"/bin/rm", {"-rf", AppliancePath(target)}});
    if (status != 0) {
        UPDT_LOG(LOG_ERR, "fail to clear quil boot folder (%s). WEXITSTATUS()=%d", target, status);
    }
    status = UPDTShellStatus({"/bin/mkdir", {"-p", AppliancePath(target)}});
    if (status != 0 && errno != EEXIST) {
        UPDT_LOG(LOG_ERR, "fail to create quil boot folder (%s). WEXITSTATUS()=%d", target, status);
        UPDT_LOG(LOG_ERR, "fail to make quil boot folder (%s).", target);
        return status;
    }
    // The first failed copy returns its status; files copied before it stay in the folder.
    for (int i = 0; i < count; ++i) {
        status = UPDTShellStatus({"/bin/cp", {"-f", names[i], AppliancePath(target)}});
        if (status != 0) {
            UPDT_LOG(LOG_ERR, "fail to backup image files. file(%s), to path(%s), WEXITSTATUS()=%d", names[i],
                     target, status);
            UPDT_LOG(LOG_ERR, "fail to back up image to %s", target);
            return status;
        }
    }
    UPDT_LOG(LOG_ERR, "successfully backup image for System Migration in path (%s).", target);
    return 0;
}

int MigrationBackup() {
    char names[9][kSystemPatchNameSize] = {};  // 576 bytes
    int count = 0;
    // The nine rows are filled as one buffer from the first row, and count tells how many were
    // used.
    if (QUILSystemPatchFileGet(names[0], sizeof names, &count) < 0) {
        UPDT_LOG(LOG_ERR, "fail to get system patch file names");
        return -1;
    }
    char szDevice[32] = {};
    QUILDiskSysDevicePathGet(szDevice, sizeof szDevice);
    const int mounted = UPDTMountPartition(szDevice, kDiskRoot);
    // A mount failure returns its code before anything is cleared or copied.
    if (mounted != 0) {
        UPDT_LOG(LOG_ERR, "fail to mount root partition at %s", kDiskRoot);
        return mounted;
    }
    return CopySystemFiles(names, count);
}

}  // namespace

int CheckPackageSize(int64_t packageSizeKB) {
    // Twice the package size must fit: a 100000 KB package needs more than 200000 KB free on some
    // internal volume.
    const int result = VolumeHasRoom(2 * packageSizeKB) ? 0 : -1;
    UPDT_LOG(LOG_ERR, "%s, err=%d", "CheckPackageSize", result);
    return result;
}

int QUILBootCheckSpace() {
    struct statfs fs {};
    if (statfs(platform::Resolve(kBootMountPoint).c_str(), &fs) != 0) {
        UPDT_LOG(LOG_ERR, "failed to statfs %s", kBootMountPoint);
        return -1;
    }
    // Each patch row marked for update gives back the space of the file it replaces, when that
    // file exists, and takes its new length: 1 MB free, an old file taking 4 MB and a new one of
    // 4.5 MB leave 0.5 MB, enough.
    int64_t balance = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_bsize);
    for (int i = 0; i < gPatchCount; ++i) {
        const PATCHINFO &row = gPatchInfo[i];
        if (row.fneedupdate != 1) {
            continue;
        }
        const std::string old = std::string(kBootMountPoint) + "/" + row.file;
        struct stat st {};
        if (stat(platform::Resolve(old).c_str(), &st) == 0) {
            balance += AllocatedBytes(st);
        }
        balance -= row.datalen;
    }
    if (balance < 0) {
        UPDT_LOG(LOG_ERR, "not enough space. %lld", static_cast<long long>(balance));
        return -1;
    }
    return 0;
}

int UPDTSystemMigrationBackup() {
    const int result = MigrationBackup();
    // The unmount runs whatever MigrationBackup returned, a failed mount included.
    UPDTForceUmount(kDiskRoot);
    return result;
}
