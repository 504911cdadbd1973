// Backup and rollback of the flash: before the patch every partition of the
// FIS directory is copied whole (in this process) into "b@ckup" in the
// update directory and the backup is marked complete; after a failed patch
// every partition the plan meant to rewrite gets its old place, size, content
// and FIS directory entry back from there. A backup kept from a cut-off update is used as it is
// (backup_resume.cpp).
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/mtd.h"
#include "platform/path.h"
#include "qlib/base/fd_io.h"
#include "qlib/base/raii.h"
#include "qlib/base/tree_change.h"
#include "updater/common/execute.h"
#include "updater/common/report.h"
#include "updater/common/run_state.h"
#include "updater/flash/engine_internal.h"
#include "updater/flash/flash.h"

namespace {

constexpr const char *kBackup = "UPDTBackupOldPartition";
constexpr const char *kRollBack = "UPDTRollBack";
constexpr int kBackupProgressBase = 30;
constexpr int kBackupProgressStep = 5;
constexpr const char *kFisDirectoryName = "FIS Directory";
// Partitions are read into their backups a mebibyte at a time.
constexpr size_t kBackupReadChunk = size_t{1} << 20;

// Names from flash become file names; one that would lead out of the backup
// directory is refused.
bool CheckBackupName(const std::string &name, const char *operation, int line) {
    if (engine::IsSafeBackupName(name)) {
        return true;
    }
    platform::Log(LOG_ERR, "%s(%d): invalid partition name [%s] for a backup file", operation, line, name.c_str());
    return false;
}

// Runs dd after logging it. The backup file is a descriptor opened here in
// the backup directory (`file`), never a name that dd opens; the log names it
// after the command.
bool RunCopy(const platform::Command &dd, const platform::CommandStreams &file, const std::string &backup,
             const char *operation, int line) {
    platform::Log(LOG_ERR, "%s(%d): command=[%s] %s [%s]", operation, line, platform::CommandLine(dd).c_str(),
                  file.output >= 0 ? "output to" : "input from", backup.c_str());
    return UPDTExecute(dd, file) == 0;
}

// Reads the whole device into the backup file (a descriptor opened in the
// backup directory), in this process: the bytes dd would copy, without a
// program to start for every partition.
bool CopyDevice(const char *device, int fileFd, const std::string &backup) {
    platform::Log(LOG_ERR, "%s(%d): copy [%s] to [%s]", kBackup, __LINE__, device, backup.c_str());
    const std::unique_ptr<platform::MtdDevice> in = platform::OpenMtd(device, O_RDONLY);
    std::string chunk(kBackupReadChunk, '\0');
    for (;;) {
        const ssize_t n = in ? in->Read(chunk.data(), chunk.size()) : -1;
        if (n == 0) {
            return true;
        }
        if (n < 0 || !qlib::WriteAll(fileFd, std::string_view(chunk.data(), static_cast<size_t>(n)))) {
            platform::Log(LOG_ERR, "%s(%d): cannot copy [%s] to [%s]: %m", kBackup, __LINE__, device, backup.c_str());
            return false;
        }
    }
}

// Removes everything in the backup directory, open as `dirFd`, through its
// descriptor; false (logged for `operation`) at the first entry that cannot
// go.
bool EmptyBackupDir(int dirFd, const char *operation) {
    std::vector<std::string> names;
    if (!qlib::ReadDirectoryNames(dirFd, &names)) {
        platform::Log(LOG_ERR, "%s(%d): cannot read %s: %m", operation, __LINE__, engine::BackupDirPath().c_str());
        return false;
    }
    for (const std::string &name : names) {
        if (qlib::RemoveTreeAt(dirFd, name.c_str()) != 0) {
            platform::Log(LOG_ERR, "%s(%d): cannot remove %s/%s: %m", operation, __LINE__,
                          engine::BackupDirPath().c_str(), name.c_str());
            return false;
        }
    }
    return true;
}

// Empties the backup directory, or makes it. An existing one is taken only
// when it is this program's (engine::OpenBackupDir); anything else at its
// name is refused, with a sentence that names it.
qlib::UniqueFd ResetBackupDir() {
    std::string why;
    qlib::UniqueFd dir = engine::OpenBackupDir(engine::BackupDirUse::kMake, &why);
    if (!dir) {
        platform::Log(LOG_ERR, "%s(%d): %s", kBackup, __LINE__, why.c_str());
        return dir;
    }
    platform::Log(LOG_ERR, "%s(%d): empty %s", kBackup, __LINE__, engine::BackupDirPath().c_str());
    if (!EmptyBackupDir(dir.get(), kBackup)) {
        return qlib::UniqueFd();
    }
    return dir;
}

// Copies the whole device of a FIS directory entry into the backup directory.
bool BackupEntry(int dirFd, const FIS_ENTRY &entry) {
    const std::string name = engine::FisName(entry);
    const char *device = SzUPDTGetDeviceByName(name.c_str());
    if (device == nullptr) {
        platform::Log(LOG_ERR, "%s(%d): fail to get device path", kBackup, __LINE__);
        return false;
    }
    if (!CheckBackupName(name, kBackup, __LINE__)) {
        return false;
    }
    std::string why;
    const qlib::UniqueFd file = engine::OpenBackupFile(dirFd, engine::BackupFileName(name), true, &why);
    if (!file) {
        platform::Log(LOG_ERR, "%s(%d): %s", kBackup, __LINE__, why.c_str());
        return false;
    }
    return CopyDevice(device, file.get(), engine::BackupFilePath(name));
}

// The files of the backup directory, for the rollback: the directory is
// opened when the first file is needed, and refused (logged) when what is at
// its name is not this program's.
class BackupFiles {
public:
    qlib::UniqueFd Open(const std::string &file) {
        std::string why;
        if (!dir_) {
            dir_ = engine::OpenBackupDir(engine::BackupDirUse::kExisting, &why);
        }
        qlib::UniqueFd fd = dir_ ? engine::OpenBackupFile(dir_.get(), file, false, &why) : qlib::UniqueFd();
        if (!fd) {
            platform::Log(LOG_ERR, "%s(%d): %s", kRollBack, __LINE__, why.c_str());
        }
        return fd;
    }

private:
    qlib::UniqueFd dir_;
};

// Puts plan row i back as the FIS directory had it, from the backup; false
// at the first failing step.
bool RestoreRow(BackupFiles &backup, int i, const FIS_ENTRY *pEntries, int count) {
    const PATCHINFO &row = gPatchInfo[i];
    // After a cut-off update any partition may be half new: all go back.
    if (!row.fneedupdate && !gbBackupResumed) {
        platform::Log(LOG_ERR, "%s: skip recoverying [%s]", kRollBack, row.name);
        return true;
    }
    const int idx = GetIdxByName(row.name, pEntries, count);
    if (idx < 0) {
        platform::Log(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", kRollBack, __LINE__, i, row.name);
        return false;
    }
    const char *device = SzUPDTGetDeviceByName(row.name);
    if (device == nullptr) {
        platform::Log(LOG_ERR, "%s(%d): fail to get device path", kRollBack, __LINE__);
        return false;
    }
    const FIS_ENTRY &old = pEntries[idx];
    const std::string oldName = engine::FisName(old);
    if (!CheckBackupName(oldName, kRollBack, __LINE__)) {
        return false;
    }
    // Only a backup file of this program is written to the flash: it is
    // taken before anything is erased.
    const qlib::UniqueFd file = backup.Open(engine::BackupFileName(oldName));
    if (!file) {
        return false;
    }
    if (QUILMTDModifyPartitionSize(device, engine::FisStart(old), engine::FisSize(old)) < 0) {
        platform::Log(LOG_ERR, "%s: QUILMTDModifyPartitionSize() fail", kRollBack);
        return false;
    }
    if (QUILMTDUnlockPartition(device) < 0) {
        platform::Log(LOG_ERR, "%s: unlock [%s] fail", kRollBack, device);
        return false;
    }
    ENGINE_LOG_OP(kRollBack, "QUILMTDErasePartition(%s)...", device);
    if (QUILMTDErasePartition(device) < 0) {
        platform::Log(LOG_ERR, "%s: QUILMTDErasePartition() fail", kRollBack);
        return false;
    }
    platform::CommandStreams streams;
    streams.input = file.get();
    if (!RunCopy({"/bin/dd", {"of=" + AppliancePath(device), "bs=131072"}}, streams, engine::BackupFilePath(oldName),
                 kRollBack, __LINE__)) {
        return false;
    }
    const FIS_ENTRY_INFO info =
        engine::MakeFisEntryInfo(oldName, engine::FisStart(old), engine::FisSize(old), engine::FisDatalen(old));
    if (QUILMTDModifyFISEntry(gszDevMtdPartition, &info) < 0) {
        platform::Log(LOG_ERR, "%s: QUILMTDModifyFISEntry() fail", kRollBack);
        return false;
    }
    return true;
}

// The plan rows in the order the rollback restores them: the FIS directory's
// own partition first. A failed attempt at it may have left it erased, and
// the old entry of every other partition is written into it; restored last,
// as the plan orders it, the first entry request would find no directory.
std::vector<int> RestoreOrder() {
    std::vector<int> order(static_cast<size_t>(std::max(gPatchCount, 0)));
    std::iota(order.begin(), order.end(), 0);
    std::stable_partition(order.begin(), order.end(), [](int i) {
        return gPatchInfo[i].name != nullptr && strcasecmp(gPatchInfo[i].name, kFisDirectoryName) == 0;
    });
    return order;
}

}  // namespace

int UPDTBackupOldPartition(const FIS_ENTRY *pEntries, int count) {
    if (count <= 0 || pEntries == nullptr) {
        platform::Log(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    if (gbBackupResumed) {
        // The flash may be half written: the backup of the interrupted
        // update is the copy of the old partitions, and it stays.
        platform::Log(LOG_ERR, "%s(%d): keep the complete backup of the interrupted update", __func__, __LINE__);
        return 0;
    }
    const qlib::UniqueFd dir = ResetBackupDir();
    if (!dir) {
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (!BackupEntry(dir.get(), pEntries[i])) {
            return -1;
        }
        UPDTProgressSet(kStagePatching, kBackupProgressBase + kBackupProgressStep * i);
    }
    return UPDTBackupMarkComplete(pEntries, count);
}

int UPDTRestoreFisDirectory(const FIS_ENTRY *pEntries, int count) {
    if (count <= 0 || pEntries == nullptr) {
        platform::Log(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    const std::vector<int> order = RestoreOrder();
    const bool found = !order.empty() && gPatchInfo[order.front()].name != nullptr &&
                       strcasecmp(gPatchInfo[order.front()].name, kFisDirectoryName) == 0;
    if (!found) {
        return 0;  // a layout without the directory's own row
    }
    BackupFiles backup;
    return RestoreRow(backup, order.front(), pEntries, count) ? 0 : -1;
}

int UPDTRollBack(const FIS_ENTRY *pEntries, int count) {
    if (count <= 0 || pEntries == nullptr) {
        platform::Log(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    BackupFiles backup;
    for (const int i : RestoreOrder()) {
        if (!RestoreRow(backup, i, pEntries, count)) {
            return -1;
        }
    }
    return 0;
}

bool UPDTBackupRemove() {
    constexpr const char *kRemove = "UPDTBackupRemove";
    std::string why;
    const qlib::UniqueFd dir = engine::OpenBackupDir(engine::BackupDirUse::kExisting, &why);
    if (!dir) {
        platform::Log(LOG_ERR, "%s(%d): %s", kRemove, __LINE__, why.c_str());
        return false;
    }
    platform::Log(LOG_ERR, "%s(%d): remove %s", kRemove, __LINE__, engine::BackupDirPath().c_str());
    if (!EmptyBackupDir(dir.get(), kRemove)) {
        return false;
    }
    // Only an empty directory goes by this name: had another one been put
    // there meanwhile, nothing it holds is removed.
    const qlib::UniqueFd updateDir(open(platform::Resolve(gszUpdateDir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!updateDir || unlinkat(updateDir.get(), engine::kBackupDirName, AT_REMOVEDIR) != 0) {
        platform::Log(LOG_ERR, "%s(%d): cannot remove %s: %m", kRemove, __LINE__, engine::BackupDirPath().c_str());
        return false;
    }
    return true;
}
