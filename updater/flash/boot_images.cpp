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
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/path.h"
#include "platform/shared.h"
#include "qlib/base/raii.h"
#include "qlib/base/whole_file.h"
#include "updater/common/log.h"
#include "updater/common/run_state.h"
#include "updater/flash/checksum_list.h"
#include "updater/flash/engine_internal.h"
#include "updater/flash/flash.h"

namespace {

constexpr const char *kBackupDirName = "quilb@ckup";
// The boot partition's new checksum list is assembled here.
constexpr const char *kNewListDir = "/tmp";
constexpr const char *kNewListName = "checksum.quil.tmp";
// As a redirection of the shell made it.
constexpr mode_t kNewListMode = 0644;
constexpr const char *kMarkName = "complete";

// Space a file takes on its file system.
uint32_t AllocatedBytes(const struct stat &st) { return static_cast<uint32_t>(st.st_blocks) * 512u; }

std::string BackupDir() { return std::string(gszVolumePath) + "/" + kBackupDirName; }

std::string OnBootPartition(const char *file) { return std::string(kBootMountPoint) + "/" + file; }

// The backup directory on the volume, a directory of this program's
// (engine::OpenPrivateDir); an invalid descriptor (logged unless it is
// merely missing) when there is none.
qlib::UniqueFd OpenBackup(engine::BackupDirUse use) {
    std::string why;
    qlib::UniqueFd dir = engine::OpenPrivateDir(gszVolumePath, kBackupDirName, use, &why);
    if (!dir && errno != ENOENT) {
        UPDT_LOG(LOG_ERR, "%s", why.c_str());
    }
    return dir;
}

// The mounted boot partition.
qlib::UniqueFd OpenBootPartition() {
    return qlib::UniqueFd(
        open(platform::Resolve(kBootMountPoint).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A file to copy from: a regular file, never reached through a link.
qlib::UniqueFd OpenSource(int dirFd, const std::string &name) {
    qlib::UniqueFd fd(openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        errno = EINVAL;
        return qlib::UniqueFd();
    }
    return fd;
}

// A file of the backup directory, taken only as this program's own.
qlib::UniqueFd OpenBackupCopy(int backupFd, const std::string &name) {
    return engine::OpenBackupFile(backupFd, name, false, nullptr);
}

// Copies `name` of the directory srcDir into the backup directory: made
// afresh there, 0600, synced.
bool BackUp(int srcDir, int backupFd, const std::string &name, std::string *why) {
    const qlib::UniqueFd src = OpenSource(srcDir, name);
    if (!src) {
        *why = OnBootPartition(name.c_str()) + ": " + std::strerror(errno);
        return false;
    }
    const qlib::UniqueFd copy = engine::OpenBackupFile(backupFd, name, true, why);
    if (!copy) {
        return false;
    }
    if (!engine::CopyFileData(src.get(), copy.get())) {
        *why = BackupDir() + "/" + name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Writes the file open on srcFd as `name` onto the boot partition, as cp
// does: an existing file is rewritten in place and keeps its mode, a new one
// gets the source's permission bits; synced.
bool CopyToBootPartition(int srcFd, int bootFd, const char *name) {
    qlib::UniqueFd dst(openat(bootFd, name, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!dst && errno == ENOENT) {
        struct stat st {};
        if (fstat(srcFd, &st) != 0) {
            return false;
        }
        dst.reset(openat(bootFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
    }
    struct stat st {};
    if (!dst || fstat(dst.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    return engine::CopyFileData(srcFd, dst.get());
}

// Puts the backup's copy of `name` back onto the boot partition.
bool RestoreFromBackup(int backupFd, int bootFd, const char *name) {
    const qlib::UniqueFd copy = OpenBackupCopy(backupFd, name);
    return copy && CopyToBootPartition(copy.get(), bootFd, name);
}

// The mark of a complete backup of the boot images: while it is there, the
// boot partition may be half new and the backup is the only copy of the old
// images, so a later run keeps it instead of copying the half-new ones over
// it. It counts only as a file of this program in a directory of its own.
bool BackupMarked() {
    const qlib::UniqueFd dir = OpenBackup(engine::BackupDirUse::kExisting);
    return dir && OpenBackupCopy(dir.get(), kMarkName);
}

// Syncs the backup's directory (its files are synced as they are copied),
// then writes the mark.
bool MarkBackupComplete(int backupFd) {
    if (fsync(backupFd) != 0) {
        return false;
    }
    const qlib::UniqueFd mark = engine::OpenBackupFile(backupFd, kMarkName, true, nullptr);
    return mark && fsync(mark.get()) == 0 && fsync(backupFd) == 0;
}

// The boot partition's checksum list belongs with its images: it is backed
// up with them, or, where the partition has none, no older copy is kept.
bool BackupChecksumList(int bootFd, int backupFd) {
    struct stat st {};
    if (fstatat(bootFd, checksum::kListName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return unlinkat(backupFd, checksum::kListName, 0) == 0 || errno == ENOENT;
    }
    std::string why;
    if (!BackUp(bootFd, backupFd, checksum::kListName, &why)) {
        UPDT_LOG(LOG_ERR, "fail to backup images. %s", why.c_str());
        return false;
    }
    return true;
}

// The list goes back with the images (or goes, where there was none).
bool RestoreChecksumList(int backupFd, int bootFd) {
    struct stat st {};
    if (fstatat(backupFd, checksum::kListName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return unlinkat(bootFd, checksum::kListName, 0) == 0 || errno == ENOENT;
    }
    return RestoreFromBackup(backupFd, bootFd, checksum::kListName);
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

bool ContainsIgnoringCase(std::string_view line, std::string_view name) {
    if (name.size() > line.size()) {
        return false;
    }
    for (size_t at = 0; at + name.size() <= line.size(); ++at) {
        if (strncasecmp(line.data() + at, name.data(), name.size()) == 0) {
            return true;
        }
    }
    return false;
}

// Appends the package's checksum lines that name the image (in any case, as
// a fixed string anywhere in the line) to the new list; false when none does.
bool CollectChecksumLines(const std::string &packageList, const char *file, std::string *newList) {
    bool found = false;
    std::string_view rest(packageList);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (ContainsIgnoringCase(line, file)) {
            newList->append(line);
            newList->push_back('\n');
            found = true;
        }
    }
    if (!found) {
        UPDT_LOG(LOG_ERR, "Fail to get checksum. [no line of %s names %s]", checksum::kListName, file);
    }
    return found;
}

// Writes the new list into "/tmp" (through the shared-place open: a name
// planted there is replaced, never followed) and returns that file, open.
qlib::UniqueFd WriteNewList(const std::string &list) {
    platform::SharedOpen how;
    how.flags = O_RDWR | O_CREAT | O_TRUNC;
    how.mode = kNewListMode;
    how.planted = platform::Planted::kReplace;
    std::string why;
    qlib::UniqueFd fd = platform::OpenShared(kNewListDir, kNewListName, how, &why);
    if (!fd) {
        UPDT_LOG(LOG_ERR, "%s", why.c_str());
        return fd;
    }
    if (write(fd.get(), list.data(), list.size()) != static_cast<ssize_t>(list.size())) {
        UPDT_LOG(LOG_ERR, "fail to write %s/%s: %m", kNewListDir, kNewListName);
        return qlib::UniqueFd();
    }
    return fd;
}

bool InstallImage(int bootFd, const char *file) {
    const qlib::UniqueFd image = OpenSource(AT_FDCWD, file);
    if (!image || !CopyToBootPartition(image.get(), bootFd, file)) {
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
    if (BackupMarked()) {
        UPDT_LOG(LOG_ERR, "keep the complete backup of an interrupted update in %s", BackupDir().c_str());
        return 0;
    }
    const qlib::UniqueFd backup = OpenBackup(engine::BackupDirUse::kMake);
    if (!backup) {
        UPDT_LOG(LOG_ERR, "fail to create %s.", kBackupDirName);
        return -1;
    }
    const qlib::UniqueFd boot = OpenBootPartition();
    if (!boot) {
        UPDT_LOG(LOG_ERR, "fail to open %s: %m", kBootMountPoint);
        return -1;
    }
    for (int i = 0; i < gPatchCount; ++i) {
        const PATCHINFO &row = gPatchInfo[i];
        if (row.fneedupdate != 1) {
            continue;
        }
        std::string why;
        if (!BackUp(boot.get(), backup.get(), row.file, &why) && row.frequired) {
            UPDT_LOG(LOG_ERR, "fail to backup images. %s", why.c_str());
            return -1;
        }
    }
    if (!BackupChecksumList(boot.get(), backup.get())) {
        return -1;
    }
    if (!MarkBackupComplete(backup.get())) {
        UPDT_LOG(LOG_ERR, "fail to mark the backup in %s complete", BackupDir().c_str());
        return -1;
    }
    return 0;
}

void QUILBootBackupDone() {
    const qlib::UniqueFd backup = OpenBackup(engine::BackupDirUse::kExisting);
    if (backup && unlinkat(backup.get(), kMarkName, 0) == 0) {
        fsync(backup.get());
    }
}

int QUILBootInstallImages() {
    std::string packageList;
    if (!qlib::ReadWholeFile(checksum::kListName, &packageList)) {
        UPDT_LOG(LOG_ERR, "Fail to get checksum. [cannot read %s: %m]", checksum::kListName);
        return -1;
    }
    const qlib::UniqueFd boot = OpenBootPartition();
    if (!boot) {
        UPDT_LOG(LOG_ERR, "fail to open %s: %m", kBootMountPoint);
        return -1;
    }
    std::string newList;
    for (int i = 0; i < gPatchCount; ++i) {
        const PATCHINFO &row = gPatchInfo[i];
        if (row.fneedupdate != 1 || std::strcmp(row.file, checksum::kListName) == 0) {
            continue;
        }
        if (!CollectChecksumLines(packageList, row.file, &newList) || !InstallImage(boot.get(), row.file)) {
            return -1;
        }
    }
    const qlib::UniqueFd list = WriteNewList(newList);
    if (!list || !CopyToBootPartition(list.get(), boot.get(), checksum::kListName)) {
        UPDT_LOG(LOG_ERR, "fail to copy %s/%s to %s [%m]", kNewListDir, kNewListName,
                 OnBootPartition(checksum::kListName).c_str());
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
    const qlib::UniqueFd backup = OpenBackup(engine::BackupDirUse::kExisting);
    const qlib::UniqueFd boot = OpenBootPartition();
    if (!backup || !boot) {
        platform::Log(LOG_ERR, "%s(%d): fail to restore images.", __func__, __LINE__);
        return -1;
    }
    for (int i = 0; i < gPatchCount; ++i) {
        const PATCHINFO &row = gPatchInfo[i];
        if (row.fneedupdate != 1) {
            continue;
        }
        if (!RestoreFromBackup(backup.get(), boot.get(), row.file)) {
            platform::Log(LOG_ERR, "%s(%d): fail to restore images.", __func__, __LINE__);
            return -1;
        }
    }
    if (!RestoreChecksumList(backup.get(), boot.get())) {
        platform::Log(LOG_ERR, "%s(%d): fail to restore images.", __func__, __LINE__);
        return -1;
    }
    return 0;
}
