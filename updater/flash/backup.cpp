// Backup and rollback of the flash: before the patch every partition of the
// FIS directory is copied whole into "b@ckup" in the update directory and the
// backup is marked complete; after a failed patch every partition the plan
// meant to rewrite gets its old place, size, content and FIS directory entry
// back from there. A backup kept from a cut-off update is used as it is
// (backup_resume.cpp).
#include <strings.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "platform/log.h"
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

// Names from flash become file names; one that would lead out of the backup
// directory is refused.
bool CheckBackupName(const std::string &name, const char *operation, int line) {
    if (engine::IsSafeBackupName(name)) {
        return true;
    }
    platform::Log(LOG_ERR, "%s(%d): invalid partition name [%s] for a backup file", operation, line, name.c_str());
    return false;
}

// Runs a dd command line after logging it.
bool RunCopy(const std::string &cmd, const char *operation, int line) {
    platform::Log(LOG_ERR, "%s(%d): command=[%s]", operation, line, cmd.c_str());
    return UPDTExecute(cmd.c_str()) == 0;
}

// Empties the backup directory, or creates it.
bool ResetBackupDir() {
    const std::string dir = ShellPath(engine::BackupDirPath());
    const std::string cmd = ShellProgram("/bin/rm") + " -rf " + dir + "; " + ShellProgram("/bin/mkdir") + " -p " + dir;
    platform::Log(LOG_ERR, "szCmd=[%s]", cmd.c_str());
    return UPDTExecute(cmd.c_str()) == 0;
}

// Copies the whole device of a FIS directory entry into the backup directory.
bool BackupEntry(const FIS_ENTRY &entry) {
    const std::string name = engine::FisName(entry);
    const char *device = SzUPDTGetDeviceByName(name.c_str());
    if (device == nullptr) {
        platform::Log(LOG_ERR, "%s(%d): fail to get device path", kBackup, __LINE__);
        return false;
    }
    if (!CheckBackupName(name, kBackup, __LINE__)) {
        return false;
    }
    const std::string cmd = ShellProgram("/bin/dd") + " if=" + ShellPath(device) +
                            " of=" + ShellPath(engine::BackupFilePath(name)) + " bs=16384";
    return RunCopy(cmd, kBackup, __LINE__);
}

// Puts plan row i back as the FIS directory had it; false at the first
// failing step.
bool RestoreRow(int i, const FIS_ENTRY *pEntries, int count) {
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
    const std::string cmd = ShellProgram("/bin/dd") + " if=" + ShellPath(engine::BackupFilePath(oldName)) +
                            " of=" + ShellPath(device) + " bs=131072";
    if (!RunCopy(cmd, kRollBack, __LINE__)) {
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
    if (!ResetBackupDir()) {
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (!BackupEntry(pEntries[i])) {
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
    return RestoreRow(order.front(), pEntries, count) ? 0 : -1;
}

int UPDTRollBack(const FIS_ENTRY *pEntries, int count) {
    if (count <= 0 || pEntries == nullptr) {
        platform::Log(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    for (const int i : RestoreOrder()) {
        if (!RestoreRow(i, pEntries, count)) {
            return -1;
        }
    }
    return 0;
}
