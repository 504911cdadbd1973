// Upgrade steps of backup tasks: the old single USB backup becomes a local
// task, share lists become folder lists, backup server names are cleaned, the
// rsync daemon learns its character set, the backup service its data format.
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qlib/base/blocks.h"
#include "qlib/base/raii.h"
#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"
#include "qlib/str.h"
#include "quil/backup.h"
#include "quil/crontab.h"
#include "quil/share.h"
#include "updater/common/log.h"
#include "updater/upgrade/backup.h"

namespace {

using qlib::ListBlock;

constexpr const char *kLocalTaskName = "MyBackupSet";
constexpr const char *kUsbBackupShare = "usbbackup";
constexpr const char *kOldUsbBackupCmd = "/usr/quil/bin/quilusbbkp";
constexpr const char *kLocalBackupCmd = "/usr/quil/bin/quillocalbkp";
constexpr int kFolderListSize = 4095;

// --- The old USB backup as the local task "MyBackupSet"

// Every local share.
bool AllShares(quil::backup::ShareList &shares) {
    ListBlock list(QLIBCSzListAlloc(512));
    if (!list) {
        UPDT_LOG(LOG_ERR, "Out of memory!! size=[512]");
        return false;
    }
    if (QUILShareEnum(list.address()) < 0) {
        UPDT_LOG(LOG_ERR, "Fail to enum local shares!! quilerr=[0x%04X]", QLIBCErrGet());
        return false;
    }
    shares.clear();
    for (int i = 0; i < list->nItem; ++i) {
        shares.emplace_back(QLIBCSzListGet(list.get(), i));
    }
    return true;
}

// The folder list of the shares; false when it would not fit a task's list.
bool FolderListOf(const quil::backup::ShareList &shares, std::string &folders) {
    folders = quil::backup::FolderList(shares);
    if (folders.size() >= static_cast<size_t>(kFolderListSize)) {
        QLIBCErrSetCode(QLIB_ERR_BUFFER_TOO_SMALL);
        return false;
    }
    return true;
}

// "YYYYMMDDhhmmss-..." as "YYYY/MM/DD hh:mm"; empty when the id has no such head.
std::string LastBackupTime(const char *usbbkpid) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (*usbbkpid == '\0' || std::sscanf(usbbkpid, "%04d%02d%02d%02d%02d%02d-", &year, &month, &day, &hour,
                                         &minute, &second) != 6) {
        return {};
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d", year, month, day, hour, minute);
    return std::string(text).substr(0, 16);
}

// Copies into a record field; false when the text does not fit.
template <size_t N>
bool Put(char (&field)[N], const std::string &text) {
    if (text.size() >= N) {
        return false;
    }
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

// The settings of the old USB backup leave "/etc/quilinfo.conf" once the task
// holds them, all in one rewrite.
bool RemoveUsbBackupKeys() {
    if (qlib::settings::Batch().Remove("usbbkpshares").Remove("usbbkpid").Remove("usbbkpresult").Apply() < 0) {
        UPDT_LOG(LOG_ERR, "File to remove the lines [usbbkp*]!! szFile=[%s],  quilerr=[0x%04X]", QLIB_INFO_FILE,
                 QLIBCErrGet());
        return false;
    }
    return true;
}

// A key of the system settings; an absent key reads as "". False (logged)
// when the file cannot be read.
bool ReadSettingsKey(const char *key, std::string *value) {
    const qlib::KeyRead read = qlib::settings::Get(key);
    if (read.unreadable()) {
        UPDT_LOG(LOG_ERR, "QLIBCFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], quilerr=[0x%04X]", QLIB_INFO_FILE,
                 key, QLIBCErrGet());
        return false;
    }
    *value = read.value();
    return true;
}

// The old USB backup's job now runs the local task.
bool MoveUsbBackupJob() {
    QUILSCHEDULE job{};
    const int found = QUILScheduleGet(kOldUsbBackupCmd, &job);
    if (found < 0) {
        UPDT_LOG(LOG_ERR, "Failed to get backup schedule. szCmd=[%s] errno=[0x%04X]", kOldUsbBackupCmd, QLIBCErrGet());
        return false;
    }
    if (found == 0) {
        return true;
    }
    std::snprintf(job.szCmd, sizeof job.szCmd, "%s -a \"%s\"", kLocalBackupCmd, kLocalTaskName);
    if (QUILScheduleSet(&job, 0) != 0) {
        UPDT_LOG(LOG_ERR, "QUILScheduleSet() failed!! szCmd=[%s], errno=[0x%04X]", job.szCmd, QLIBCErrGet());
        return false;
    }
    if (QUILScheduleRemove(kOldUsbBackupCmd) != 0) {
        UPDT_LOG(LOG_ERR, "QUILScheduleRemove() failed!! szCmd=[%s], quilerr=[0x%04X]", kOldUsbBackupCmd,
                 QLIBCErrGet());
        return false;
    }
    return true;
}

// True when the local task file holds the task that the USB backup became.
bool HoldsMovedUsbBackup() {
    quil::backup::TaskFile file(QUIL_BKP_KIND_LOCAL);
    const quil::backup::Task *task = file.Read() == 0 ? file.Find(kLocalTaskName) : nullptr;
    const std::string *share = task != nullptr ? task->Get("dest_share") : nullptr;
    return share != nullptr && *share == kUsbBackupShare;
}

// Stores the local task in the local task file.
bool StoreLocalTask(const QUILLOCALBKPCONF &record) {
    quil::backup::TaskFile file(QUIL_BKP_KIND_LOCAL);
    return file.Read() == 0 && file.Store(file.Add(record.szName), &record) == 0 && file.Write() == 0;
}

int MoveUsbBackupToLocalTask() {
    if (QLIBCFileExist(QUIL_LOCALBKP_CONF) == 1) {
        // Moved before. A run cut after it had stored the task left the old
        // settings or the old job behind: finished here, the task itself is
        // kept.
        if (HoldsMovedUsbBackup()) {
            RemoveUsbBackupKeys();
            MoveUsbBackupJob();
        }
        return 0;
    }
    // An absent count reads as none.
    const qlib::KeyRead maxShares = qlib::ReadKeyValue(QLIB_INFO_DEFAULTS_FILE, "maxshares");
    if (maxShares.unreadable()) {
        UPDT_LOG(LOG_ERR, "QLIBCFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], quilerr=[0x%04X]",
                 QLIB_INFO_DEFAULTS_FILE, "maxshares", QLIBCErrGet());
        return -1;
    }
    // Room for the share list: 493 bytes a share; a count whose room an int
    // cannot hold is refused like an unreadable one.
    constexpr int kShareListBytes = 493;
    const int cbShares =
        qlib::ParseLeadingNumber<int>(maxShares.value(), 0, INT_MAX / kShareListBytes).value_or(0) * kShareListBytes;
    if (cbShares <= 0) {
        UPDT_LOG(LOG_ERR, "out of memory!! size=[%d]", cbShares);
        return -1;
    }
    std::string joinedShares;
    if (!ReadSettingsKey("usbbkpshares", &joinedShares)) {
        return -1;
    }
    if (static_cast<int>(joinedShares.size()) >= cbShares) {
        UPDT_LOG(LOG_ERR, "usbbkpshares is longer than the room of %d shares", cbShares / kShareListBytes);
        return -1;
    }
    quil::backup::ShareList shareList = quil::backup::SplitShares(joinedShares);
    if (shareList.empty() && !AllShares(shareList)) {
        return -1;
    }
    std::string folders;
    if (!FolderListOf(shareList, folders)) {
        UPDT_LOG(LOG_ERR, "Fail to convert bkp_shares to bkp_folders!! quilerr=[0x%04X]", QLIBCErrGet());
        return -1;
    }
    std::string id;
    std::string result;
    if (!ReadSettingsKey("usbbkpid", &id) || !ReadSettingsKey("usbbkpresult", &result)) {
        return -1;
    }
    QUILLOCALBKPCONF task{};
    task.iDestType = QUIL_BKP_DEST_USBBKP;
    task.iMaxConfVersion = 1;
    if (!Put(task.szName, kLocalTaskName) || !Put(task.szDestId, id) || !Put(task.szDestShare, kUsbBackupShare) ||
        !Put(task.szBkpFolders, folders) || !Put(task.szLastBkpTime, LastBackupTime(id.c_str())) ||
        !Put(task.szLastBkpResult, result) || !Put(task.szDestDirectory, "LocalBackup") || !StoreLocalTask(task)) {
        UPDT_LOG(LOG_ERR, "QUILLocalBkpConfSetOne() failed!! quilerr=[0x%04X]", QLIBCErrGet());
        return -1;
    }
    const bool keysRemoved = RemoveUsbBackupKeys();
    const bool jobMoved = MoveUsbBackupJob();
    return keysRemoved && jobMoved ? 0 : -1;
}

// --- Share lists into folder lists

using quil::backup::kFoldersKey;
using quil::backup::kSharesKey;

// Does the task still hold a share list, or lack its folder list?
bool WaitsForConversion(const quil::backup::Task &task) {
    return task.Get(kFoldersKey) == nullptr || task.Get(kSharesKey) != nullptr;
}

// Gives the task the folder list of its share list unless it has one
// already, and drops the share list; false when it has neither list. An
// empty folder list beside a share list that is not empty (a task stored
// again before its conversion) is no folder list yet.
bool ConvertTask(quil::backup::Task &task) {
    const std::string *folders = task.Get(kFoldersKey);
    const std::optional<quil::backup::ShareList> shares = task.Shares();
    const bool hasFolders = folders != nullptr && (!folders->empty() || !shares || shares->empty());
    if (!hasFolders) {
        std::string converted;
        if (!shares || !FolderListOf(*shares, converted)) {
            return false;
        }
        task.Set(kFoldersKey, converted);
    }
    task.Remove(kSharesKey);
    return true;
}

}  // namespace

int UPDTSharesToFolders(const char *szShares, char *szOut, int cbOut) {
    if (szShares == nullptr || szOut == nullptr || cbOut < 2) {
        QLIBCErrSetCode(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (*szShares == '\0') {
        return 0;
    }
    const std::string folders = quil::backup::FolderList(quil::backup::SplitShares(szShares));
    if (folders.size() >= static_cast<size_t>(cbOut)) {
        QLIBCErrSetCode(QLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::memcpy(szOut, folders.c_str(), folders.size() + 1);
    return 0;
}

int UPDTConvertBkpShares(int iKind) {
    quil::backup::TaskFile file(iKind);
    if (file.Read() != 0) {
        UPDT_LOG(LOG_ERR, "Fail to read %s, quilerr=[0x%04X]", file.file(), QLIBCErrGet());
        return -1;
    }
    // Each task on its own: one that cannot be converted is logged and the
    // others still are; the converted ones are written together.
    int result = 0;
    for (quil::backup::Task &task : file.tasks()) {
        if (WaitsForConversion(task) && !ConvertTask(task)) {
            UPDT_LOG(LOG_ERR, "Fail to convert bkp_share to bkp_folder in %s: task [%s], quilerr=[0x%04X]",
                     file.file(), task.name().c_str(), QLIBCErrGet());
            result = -1;
        }
    }
    if (file.Write() != 0) {
        UPDT_LOG(LOG_ERR, "Fail to write the tasks of %s, quilerr=[0x%04X]", file.file(), QLIBCErrGet());
        return -1;
    }
    return result;
}

int UpdateLocalbkp() {
    const int result = MoveUsbBackupToLocalTask();
    UPDT_LOG(LOG_ERR, "%s, err=%d", "UpdateLocalbkp", result);
    return result;
}

int UpdateBkpSharesToFolders() {
    static constexpr struct {
        int kind;
        const char *failure;
    } kFiles[] = {{QUIL_BKP_KIND_LOCAL, "Failed to UpdateLocalBkpConf"},
                  {QUIL_BKP_KIND_NET, "Failed to UpdateNetBkpConf"},
                  {QUIL_BKP_KIND_S3, "Failed to UpdateS3BkpConf"}};
    // A file with a bad task does not keep the later files from conversion.
    int result = 0;
    for (const auto &file : kFiles) {
        if (UPDTConvertBkpShares(file.kind) != 0) {
            UPDT_LOG(LOG_ERR, "%s", file.failure);
            result = -1;
        }
    }
    return result;
}

int UpdateNetbkpConfigServerName() {
    quil::backup::TaskFile file(QUIL_BKP_KIND_NET);
    // Every task is read as a record before any is changed: a task that
    // cannot be read fails the step with nothing written.
    std::vector<qlib::MallocPtr<QUILNETBKPCONF>> records;
    bool read = file.Read() == 0;
    for (size_t i = 0; read && i < file.tasks().size(); ++i) {
        records.emplace_back(static_cast<QUILNETBKPCONF *>(file.Record(file.tasks()[i])));
        read = records.back() != nullptr;
    }
    if (!read) {
        UPDT_LOG(LOG_ERR, "QUILBackupConfGetAll() failed!!\n");
        UPDT_LOG(LOG_ERR, "%s, retVal: %d", "UpdateNetbkpConfigServerName", -1);
        return -1;
    }
    int result = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        QUILNETBKPCONF *task = records[i].get();
        // Every leading star goes at once: a host name never begins with one,
        // and a second run must not take another star off a converted name.
        const char *server = task->szBkpServer + std::strspn(task->szBkpServer, "*");
        const std::string cleaned = std::strcmp(server, task->szBkpIp) == 0 ? std::string() : std::string(server);
        std::memcpy(task->szBkpServer, cleaned.c_str(), cleaned.size() + 1);
        if (file.Store(file.tasks()[i], task) != 0) {
            UPDT_LOG(LOG_ERR, "QUILNetBkpConfSetOne() failed!!\n");
            result = -1;
        }
    }
    if (file.Write() != 0) {
        UPDT_LOG(LOG_ERR, "QUILNetBkpConfSetOne() failed!!\n");
        result = -1;
    }
    UPDT_LOG(LOG_ERR, "%s, retVal: %d", "UpdateNetbkpConfigServerName", result);
    return result;
}

int UpgradeNetBackupDataFormat() {
    // The marker that tells the backup service to convert its data format.
    constexpr const char *kMarker = "/var/spool/update_data_format";
    if (QLIBCFileTouch(kMarker) != 0) {
        UPDT_LOG(LOG_ERR, "failed to create %s", kMarker);
        return -1;
    }
    UPDT_LOG(LOG_ERR, "%s", "UpgradeNetBackupDataFormat");
    return 0;
}

int UpdateAddRsyncCharSetInfo() {
    constexpr const char *kRsyncd = "/etc/rsyncd.conf";
    constexpr const char *kCharset = "charset = utf-8";
    // The line goes before the first module section, among the global
    // parameters: at the end of the file it would belong to the last module only.
    const bool present = QLIBCFileCheckKeyValue(kRsyncd, "charset", "utf-8", 0) == 1;
    const bool added = !present && (QLIBCFileAddLine(kRsyncd, "[", kCharset, QLIB_LINE_PREFIX) == 1 ||
                                    QLIBCFileAddLine(kRsyncd, nullptr, kCharset, QLIB_LINE_AFTER) == 1);
    if (present || added) {
        UPDT_LOG(LOG_ERR, "%s", "UpdateAddRsyncCharSetInfo");
        return 0;
    }
    UPDT_LOG(LOG_ERR, "QLIBCFileAddLine(szFile=[%s], szKey=[%s]) failed", kRsyncd, "charset");
    return -1;
}
