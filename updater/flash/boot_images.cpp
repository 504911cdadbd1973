// The boot images of models that boot from a USB device: the kernel, the boot
// ramdisk and the vendor data are plain files on the boot partition, mounted
// at "/tmp/bootmnt". The plan says which of them the package replaces; the
// current ones are backed up to the data volume, the new ones copied onto the
// partition with their lines of the package's checksum list, the partition
// verified against that list, and the backup copied back on failure.
//
// The current directory is the update directory: new images and the
// package's checksum list are addressed by their bare names.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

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
    return 0;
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
    return 0;
}
