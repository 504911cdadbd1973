// Upgrade steps of backup tasks: the old single USB backup becomes a local
// task, share lists become folder lists, backup server names are cleaned, the
// rsync daemon learns its character set, the backup service its data format.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qlib/base/blocks.h"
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

using qlib::HashBlock;
using qlib::ListBlock;

constexpr const char *kLocalTaskName = "MyBackupSet";
constexpr const char *kOldUsbBackupCmd = "/usr/quil/bin/quilusbbkp";
constexpr const char *kLocalBackupCmd = "/usr/quil/bin/quillocalbkp";
constexpr int kFolderListSize = 4095;

// --- The old USB backup as the local task "MyBackupSet"

// Reads a settings key; false (logged) when the file cannot be read. An
// absent key gives an empty value.
bool ReadKey(const char *file, const char *key, char *value, int cbValue) {
    value[0] = '\0';
    if (QLIBCFileGetKeyValue(file, key, value, cbValue, 0) < 0) {
        UPDT_LOG(LOG_ERR, "QLIBCFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], quilerr=[0x%04X]", file, key,
                 QLIBCErrGet());
        return false;
    }
    return true;
}

// Every local share, joined with ",".
bool AllSharesJoined(std::string &shares) {
    ListBlock list(QLIBCSzListAlloc(512));
    if (!list) {
        UPDT_LOG(LOG_ERR, "Out of memory!! size=[512]");
        return false;
    }
    const int count = QUILShareEnum(list.address());
    if (count < 0) {
        UPDT_LOG(LOG_ERR, "Fail to enum local shares!! quilerr=[0x%04X]", QLIBCErrGet());
        return false;
    }
    if (count == 0) {
        shares.clear();
        return true;
    }
    std::vector<const char *> names;
    for (int i = 0; i < list->nItem; ++i) {
        names.push_back(QLIBCSzListGet(list.get(), i));
    }
    char *joined = nullptr;
    int cbJoined = 0;
    if (QLIBStrJoin(names.data(), static_cast<int>(names.size()), ",", &joined, &cbJoined) != 0) {
        UPDT_LOG(LOG_ERR, "QLIBStrJoin() failed!! quilerr=[0x%04X]", QLIBCErrGet());
        return false;
    }
    shares = joined;
    std::free(joined);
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
    char share[32] = {};
    return QLIBCFileGetSectionValue(QUIL_LOCALBKP_CONF, kLocalTaskName, "dest_share", share, sizeof share) == 0 &&
           std::strcmp(share, "usbbackup") == 0;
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
    char maxShares[32];
    if (!ReadKey(QLIB_INFO_DEFAULTS_FILE, "maxshares", maxShares, sizeof maxShares)) {
        return -1;
    }
    // Room for the share list: 493 bytes a share; a count whose room an int
    // cannot hold is refused like an unreadable one.
    constexpr int kShareListBytes = 493;
    const int cbShares =
        qlib::ParseLeadingNumber<int>(maxShares, 0, INT_MAX / kShareListBytes).value_or(0) * kShareListBytes;
    if (cbShares <= 0) {
        UPDT_LOG(LOG_ERR, "out of memory!! size=[%d]", cbShares);
        return -1;
    }
    std::string shareList;
    if (!ReadSettingsKey("usbbkpshares", &shareList)) {
        return -1;
    }
    if (static_cast<int>(shareList.size()) >= cbShares) {
        UPDT_LOG(LOG_ERR, "usbbkpshares is longer than the room of %d shares", cbShares / kShareListBytes);
        return -1;
    }
    if (shareList.empty() && !AllSharesJoined(shareList)) {
        return -1;
    }
    char folders[kFolderListSize] = {};
    if (UPDTSharesToFolders(shareList.c_str(), folders, sizeof folders) != 0) {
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
    if (!Put(task.szName, kLocalTaskName) || !Put(task.szDestId, id) || !Put(task.szDestShare, "usbbackup") ||
        !Put(task.szBkpFolders, folders) || !Put(task.szLastBkpTime, LastBackupTime(id.c_str())) ||
        !Put(task.szLastBkpResult, result) || !Put(task.szDestDirectory, "LocalBackup") ||
        QUILLocalBkpConfSetOne(nullptr, &task) != 0) {
        UPDT_LOG(LOG_ERR, "QUILLocalBkpConfSetOne() failed!! quilerr=[0x%04X]", QLIBCErrGet());
        return -1;
    }
    const bool keysRemoved = RemoveUsbBackupKeys();
    const bool jobMoved = MoveUsbBackupJob();
    return keysRemoved && jobMoved ? 0 : -1;
}

// --- Share lists into folder lists

// Does the section still hold a share list, or lack its folder list?
bool WaitsForConversion(const QLIBSZHASH *hash) {
    return QLIBCSzHashGetValue(hash, "bkp_folders") == nullptr || QLIBCSzHashGetValue(hash, "bkp_shares") != nullptr;
}

// Gives the section the folder list of its share list unless it has one
// already, and drops the share list; false when it has neither list. An
// empty folder list beside a share list that is not empty (a task stored
// again before its conversion) is no folder list yet.
bool ConvertSection(QLIBSZHASH **hash) {
    const char *folders = QLIBCSzHashGetValue(*hash, "bkp_folders");
    const char *shares = QLIBCSzHashGetValue(*hash, "bkp_shares");
    const bool hasFolders = folders != nullptr && (*folders != '\0' || shares == nullptr || *shares == '\0');
    if (!hasFolders) {
        char converted[kFolderListSize] = {};
        if (shares == nullptr || UPDTSharesToFolders(shares, converted, sizeof converted) != 0 ||
            QLIBCSzHashSetValue(hash, "bkp_folders", converted) < 0) {
            return false;
        }
    }
    QLIBCSzHashRemoveKey(*hash, "bkp_shares");
    return true;
}

// Converts one task of the file; false (logged) when it cannot be.
bool ConvertTask(const char *file, const char *section, QLIBSZHASH **hash) {
    QLIBCSzHashClear(*hash);
    if (QLIBCFileGetSection(file, section, hash) < 0) {
        UPDT_LOG(LOG_ERR, "Fail to read the task [%s] of %s, quilerr=[0x%04X]", section, file, QLIBCErrGet());
        return false;
    }
    if (!WaitsForConversion(*hash)) {
        return true;
    }
    if (!ConvertSection(hash)) {
        UPDT_LOG(LOG_ERR, "Fail to convert bkp_share to bkp_folder in %s: task [%s], quilerr=[0x%04X]", file, section,
                 QLIBCErrGet());
        return false;
    }
    if (QLIBCFileSetSection(file, section, nullptr, *hash, "\t%s=\"%s\"\n") != 1) {
        UPDT_LOG(LOG_ERR, "Fail to write the task [%s] of %s, quilerr=[0x%04X]", section, file, QLIBCErrGet());
        return false;
    }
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
    std::string folders = "/";
    for (const char *c = szShares; *c != '\0'; ++c) {
        folders += *c == ',' ? std::string(":/") : std::string(1, *c);
    }
    if (folders.size() >= static_cast<size_t>(cbOut)) {
        QLIBCErrSetCode(QLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::memcpy(szOut, folders.c_str(), folders.size() + 1);
    return 0;
}

int UPDTConvertBkpSharesInFile(const char *szFile) {
    if (QLIBCFileExist(szFile) != 1) {
        return 0;
    }
    HashBlock hash(QLIBCSzHashAlloc(1024));
    ListBlock sections(QLIBCSzListAlloc(1024));
    if (!hash || !sections) {
        UPDT_LOG(LOG_ERR, "Out of memory");
        return -1;
    }
    if (QLIBCFileEnumSection(szFile, sections.address()) < 0) {
        return -1;
    }
    // Each task on its own: one that cannot be converted is logged and the
    // others still are.
    int result = 0;
    for (int i = 0; i < sections->nItem; ++i) {
        if (!ConvertTask(szFile, QLIBCSzListGet(sections.get(), i), hash.address())) {
            result = -1;
        }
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
        const char *file;
        const char *failure;
    } kFiles[] = {{QUIL_LOCALBKP_CONF, "Failed to UpdateLocalBkpConf"},
                  {QUIL_NETBKP_CONF, "Failed to UpdateNetBkpConf"},
                  {QUIL_NETBKPS3_CONF, "Failed to UpdateS3BkpConf"}};
    // A file with a bad task does not keep the later files from conversion.
    int result = 0;
    for (const auto &file : kFiles) {
        if (UPDTConvertBkpSharesInFile(file.file) != 0) {
            UPDT_LOG(LOG_ERR, "%s", file.failure);
            result = -1;
        }
    }
    return result;
}

int UpdateNetbkpConfigServerName() {
    void **tasks = nullptr;
    const int count = QLIBCFileExist(QUIL_NETBKP_CONF) == 1 ? QUILBackupConfGetAll(&tasks, QUIL_BKP_KIND_NET) : 0;
    if (count < 0) {
        UPDT_LOG(LOG_ERR, "QUILBackupConfGetAll() failed!!\n");
        UPDT_LOG(LOG_ERR, "%s, retVal: %d", "UpdateNetbkpConfigServerName", -1);
        return -1;
    }
    int result = 0;
    for (int i = 0; i < count; ++i) {
        auto *task = static_cast<QUILNETBKPCONF *>(tasks[i]);
        // Every leading star goes at once: a host name never begins with one,
        // and a second run must not take another star off a converted name.
        const char *server = task->szBkpServer + std::strspn(task->szBkpServer, "*");
        const std::string cleaned = std::strcmp(server, task->szBkpIp) == 0 ? std::string() : std::string(server);
        std::memcpy(task->szBkpServer, cleaned.c_str(), cleaned.size() + 1);
        if (QUILNetBkpConfSetOne(task->szName, task) != 0) {
            UPDT_LOG(LOG_ERR, "QUILNetBkpConfSetOne() failed!!\n");
            result = -1;
        }
    }
    QUILBackupConfFreeAll(tasks, count, QUIL_BKP_KIND_NET);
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
