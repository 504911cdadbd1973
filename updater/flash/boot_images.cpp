// The boot images of models that boot from a USB device: the kernel, the boot
// ramdisk and the vendor data are plain files on the boot partition, mounted
// at "/tmp/bootmnt". The plan says which of them the package replaces; the
// current ones are backed up to the data volume, the new ones copied onto the
// partition with their lines of the package's checksum list, the partition
// verified against that list, and the backup copied back on failure. The
// partition's checksum list is backed up and restored with the images. A
// complete backup is marked, and a backup so marked (an update cut off after
// it) is kept by the next run until the images are all new or all old.
//
// The current directory is the update directory: new images and the
// package's checksum list are addressed by their bare names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/raii.h"
#include "platform/path.h"
#include "updater/common/execute.h"
#include "updater/common/log.h"
#include "updater/common/run_state.h"
#include "updater/flash/checksum_list.h"
#include "updater/flash/flash.h"

namespace {

constexpr const char *kBackupDirName = "quilb@ckup";
// The boot partition's new checksum list is assembled here.
constexpr const char *kNewListPath = "/tmp/checksum.quil.tmp";

bool Run(const std::string &cmd) { return UPDTShellStatus(cmd) == 0; }

// Space a file takes on its file system.
uint32_t AllocatedBytes(const struct stat &st) { return static_cast<uint32_t>(st.st_blocks) * 512u; }

std::string BackupDir() { return std::string(gszVolumePath) + "/" + kBackupDirName; }

std::string OnBootPartition(const char *file) { return std::string(kBootMountPoint) + "/" + file; }

// The mark of a complete backup of the boot images: while it is there, the
// boot partition may be half new and the backup is the only copy of the old
// images, so a later run keeps it instead of copying the half-new ones over it.
std::string BackupMark() { return BackupDir() + "/complete"; }

bool Exists(const std::string &path) { return access(platform::Resolve(path).c_str(), F_OK) == 0; }

bool SyncPath(const std::string &path, int flags) {
    const qlib::UniqueFd fd(open(platform::Resolve(path).c_str(), flags | O_CLOEXEC));
    return fd && fsync(fd.get()) == 0;
}

// Syncs the backup's files and directory, then writes the mark.
bool MarkBackupComplete() {
    for (int i = 0; i < gPatchCount; ++i) {
        const std::string copy = BackupDir() + "/" + gPatchInfo[i].file;
        if (gPatchInfo[i].fneedupdate == 1 && Exists(copy) && !SyncPath(copy, O_RDONLY)) {
            return false;
        }
    }
    const std::string list = BackupDir() + "/" + checksum::kListName;
    if ((Exists(list) && !SyncPath(list, O_RDONLY)) || !SyncPath(BackupDir(), O_RDONLY | O_DIRECTORY)) {
        return false;
    }
    const qlib::UniqueFd mark(
        open(platform::Resolve(BackupMark()).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return mark && fsync(mark.get()) == 0 && SyncPath(BackupDir(), O_RDONLY | O_DIRECTORY);
}

// The boot partition's checksum list belongs with its images: it is backed
// up with them, or, where the partition has none, no older copy is kept.
bool BackupChecksumList() {
    const std::string list = OnBootPartition(checksum::kListName);
    const std::string copy = BackupDir() + "/" + checksum::kListName;
    if (!Exists(list)) {
        return unlink(platform::Resolve(copy).c_str()) == 0 || errno == ENOENT;
    }
    const std::string cmd = ShellProgram("/bin/cp") + " -f " + ShellPath(list) + " " + ShellPath(BackupDir());
    if (!Run(cmd)) {
        UPDT_LOG(LOG_ERR, "fail to backup images. %s", cmd.c_str());
        return false;
    }
    return true;
}

// The list goes back with the images (or goes, where there was none).
bool RestoreChecksumList() {
    const std::string copy = BackupDir() + "/" + checksum::kListName;
    if (!Exists(copy)) {
        const std::string list = platform::Resolve(OnBootPartition(checksum::kListName));
        return unlink(list.c_str()) == 0 || errno == ENOENT;
    }
    return Run(ShellProgram("/bin/cp") + " -f " + ShellPath(copy) + " " + ShellPath(std::string(kBootMountPoint) + "/"));
}


// A row whose image the package lacks: required rows fail, the optional one
// keeps the file on the boot partition.
bool KeepCurrentImage(PATCHINFO &row) {
    if (row.frequired) {
        UPDT_LOG(LOG_ERR, "Lake of %s for upgrade", row.file);
        return false;
    }
    struct stat st {};
    if (stat(platform::Resolve(OnBootPartition(row.file)).c_str(), &st) != 0) {
        platform::Log(LOG_ERR, "%s(%d): failed to stat file %s/%s", "QUILBootInitPatch", __LINE__, kBootMountPoint,
                      row.file);
        return false;
    }
    row.datalen = AllocatedBytes(st);
    row.fneedupdate = 0;
    return true;
}

bool TakeNewImage(PATCHINFO &row) {
    struct stat st {};
    if (stat(row.file, &st) != 0) {
        platform::Log(LOG_ERR, "%s(%d): failed to stat file %s", "QUILBootInitPatch", __LINE__, row.file);
        return false;
    }
    row.datalen = AllocatedBytes(st);
    row.fneedupdate = 1;
    return true;
}

// "/bin/cp -f SRC DST", both paths of the appliance.
std::string CopyCommand(const std::string &src, const std::string &dst) {
    return ShellProgram("/bin/cp") + " -f " + ShellPath(src) + " " + ShellPath(dst);
}

// Appends the package's checksum lines that name the image (in any case, as
// a fixed string anywhere in the line) to the new list.
bool CollectChecksumLines(const char *file) {
    const std::string cmd = ShellProgram("/bin/grep") + " -i -F -e " + platform::ShellQuote(file) + " " +
                            ShellPath(checksum::kListName) + " >> " + ShellPath(kNewListPath);
    if (!Run(cmd)) {
        UPDT_LOG(LOG_ERR, "Fail to get checksum. [%s]", cmd.c_str());
        return false;
    }
    return true;
}

bool InstallImage(const char *file) {
    if (!Run(CopyCommand(file, kBootMountPoint))) {
        UPDT_LOG(LOG_ERR, "fail to install patch.");
        return false;
    }
    return true;
}

}  // namespace

int QUILBootInitPatch() {
    for (int i = 0; i < gPatchCount; ++i) {
        PATCHINFO &row = gPatchInfo[i];
        const bool ok = access(row.file, F_OK) != 0 ? KeepCurrentImage(row) : TakeNewImage(row);
        if (!ok) {
            return -1;
        }
    }
    return 0;
}

int QUILBootBackupImages() {
    if (Exists(BackupMark())) {
        UPDT_LOG(LOG_ERR, "keep the complete backup of an interrupted update in %s", BackupDir().c_str());
        return 0;
    }
    if (!Run(ShellProgram("/bin/mkdir") + " -p " + ShellPath(BackupDir()))) {
        UPDT_LOG(LOG_ERR, "fail to create %s.", kBackupDirName);
        return -1;
    }
    for (int i = 0; i < gPatchCount; ++i) {
        const PATCHINFO &row = gPatchInfo[i];
        if (row.fneedupdate != 1) {
            continue;
        }
        const std::string cmd = CopyCommand(OnBootPartition(row.file), BackupDir());
        if (!Run(cmd) && row.frequired) {
            UPDT_LOG(LOG_ERR, "fail to backup images. %s", cmd.c_str());
            return -1;
        }
    }
    if (!BackupChecksumList()) {
        return -1;
    }
    if (!MarkBackupComplete()) {
        UPDT_LOG(LOG_ERR, "fail to mark the backup in %s complete", BackupDir().c_str());
        return -1;
    }
    return 0;
}

void QUILBootBackupDone() {
    if (unlink(platform::Resolve(BackupMark()).c_str()) == 0) {
        SyncPath(BackupDir(), O_RDONLY | O_DIRECTORY);
    }
}

int QUILBootInstallImages() {
    Run(ShellProgram("/bin/rm") + " -f " + ShellPath(kNewListPath));  // the new list starts empty
    for (int i = 0; i < gPatchCount; ++i) {
        const PATCHINFO &row = gPatchInfo[i];
        if (row.fneedupdate != 1 || std::strcmp(row.file, checksum::kListName) == 0) {
            continue;
        }
        if (!CollectChecksumLines(row.file) || !InstallImage(row.file)) {
            return -1;
        }
    }
    const std::string cmd = CopyCommand(kNewListPath, OnBootPartition(checksum::kListName));
    const int result = UPDTExecute(cmd.c_str());
    if (result != 0) {
        UPDT_LOG(LOG_ERR, "Cmd [%s] fail, ret = %d [%m]", cmd.c_str(), result);
        return -1;
    }
    return 0;
}

int QUILBootVerifyPatch() {
    if (gbGroupUpdate) {
        return 0;
    }
    if (QUILChecksumVerifyDir(kBootMountPoint) != 0) {
        platform::Log(LOG_ERR, "%s(%d): fail to copy checksum file.", __func__, __LINE__);
        return -1;
    }
    return 0;
}

int QUILBootRestoreImages() {
    for (int i = 0; i < gPatchCount; ++i) {
        const PATCHINFO &row = gPatchInfo[i];
        if (row.fneedupdate != 1) {
            continue;
        }
        if (!Run(CopyCommand(BackupDir() + "/" + row.file, std::string(kBootMountPoint) + "/"))) {
            platform::Log(LOG_ERR, "%s(%d): fail to restore images.", __func__, __LINE__);
            return -1;
        }
    }
    if (!RestoreChecksumList()) {
        platform::Log(LOG_ERR, "%s(%d): fail to restore images.", __func__, __LINE__);
        return -1;
    }
    return 0;
}
