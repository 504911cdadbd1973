// Backup tasks: three section files, one per kind of destination, one section
// per task named after the task, every key line written as "\t%s=\"%s\"\n".
//
//   kind 0  network backup (remote server)   /etc/quilnetbkp.conf
//   kind 1  local backup (disk, USB, eSATA)  /etc/quillocalbkp.conf
//   kind 2  cloud backup (S3 bucket)         /etc/quilnetbkps3.conf
//
// The module reads all tasks of a kind into records, counts them and stores
// one task. A stored task keeps the keys that the record does not know
// (for instance a share list that an upgrade has yet to convert).
//
// In C++, a TaskFile reads every task of a file with its keys and writes all
// the tasks changed since in one crash-safe rewrite.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define QUIL_NETBKP_CONF "/etc/quilnetbkp.conf"
#define QUIL_LOCALBKP_CONF "/etc/quillocalbkp.conf"
#define QUIL_NETBKPS3_CONF "/etc/quilnetbkps3.conf"

enum {
    QUIL_BKP_KIND_NET = 0,
    QUIL_BKP_KIND_LOCAL = 1,
    QUIL_BKP_KIND_S3 = 2,
};

// Destination types of a local task ("dest_type").
enum {
    QUIL_BKP_DEST_UNKNOWN = -1,
    QUIL_BKP_DEST_INTERNAL = 0,
    QUIL_BKP_DEST_USB = 1,
    QUIL_BKP_DEST_ESATA = 2,
    QUIL_BKP_DEST_USBBKP = 3,
    QUIL_BKP_DEST_ESATABKP = 4,
};

// Data format versions of a network task ("data_version").
enum {
    QUIL_BKP_DATA_QFM_3_0 = 1,
    QUIL_BKP_DATA_QFM_3_1 = 2,
};

// Field sizes. A stored value that does not fit its field makes the read
// fail rather than be cut.
#define QUIL_BKP_NAME_LEN 256
#define QUIL_BKP_TEXT_LEN 256
#define QUIL_BKP_LIST_LEN 4096

typedef struct QUILNETBKPCONF {
    char szName[QUIL_BKP_NAME_LEN];
    char szBkpServer[QUIL_BKP_TEXT_LEN];
    char szBkpIp[QUIL_BKP_TEXT_LEN];
    char szBkpAuthUser[QUIL_BKP_TEXT_LEN];
    char szServerPass[QUIL_BKP_TEXT_LEN];
    char szLastBkpTime[QUIL_BKP_TEXT_LEN];
    char szBkpModule[QUIL_BKP_TEXT_LEN];
    char szServerPass2[QUIL_BKP_TEXT_LEN];         // as stored
    char szServerPass2Decoded[QUIL_BKP_TEXT_LEN];  // decoded on reading; never written
    char szBkpFolders[QUIL_BKP_LIST_LEN];
    char szBkpApps[QUIL_BKP_LIST_LEN];
    char szLastBkpUser[QUIL_BKP_TEXT_LEN];
    char szTaskId[QUIL_BKP_TEXT_LEN];
    char szDestDirectory[QUIL_BKP_TEXT_LEN];
    int iLastBkpStatus;
    int bSsh;
    int bBlockBkp;
    int bIncrBkp;
    int iServerType;
    int bMetadataBkp;
    int bQuilEaBkp;
    int iMaxConfVersion;
    int bBandwidthLimit;  // a limit is set
    int iBandwidthLimit;
    int iDataVersion;     // QUIL_BKP_DATA_QFM_3_0 or QUIL_BKP_DATA_QFM_3_1
    int bCompression;
} QUILNETBKPCONF;

typedef struct QUILLOCALBKPCONF {
    char szName[QUIL_BKP_NAME_LEN];
    char szDestId[QUIL_BKP_TEXT_LEN];
    char szDestShare[QUIL_BKP_TEXT_LEN];
    char szBkpFolders[QUIL_BKP_LIST_LEN];
    char szBkpApps[QUIL_BKP_LIST_LEN];
    char szLastBkpTime[QUIL_BKP_TEXT_LEN];
    char szLastBkpResult[QUIL_BKP_TEXT_LEN];
    char szTaskId[QUIL_BKP_TEXT_LEN];
    char szDestDirectory[QUIL_BKP_TEXT_LEN];
    int iDestType;  // QUIL_BKP_DEST_*
    int bIncrBkp;
    int bMetadataBkp;
    int bQuilEaBkp;
    int iMaxConfVersion;
} QUILLOCALBKPCONF;

typedef struct QUILNETBKPS3CONF {
    char szName[QUIL_BKP_NAME_LEN];
    char szAccessKey[QUIL_BKP_TEXT_LEN];
    char szSecretKey[QUIL_BKP_TEXT_LEN];
    char szBucketName[QUIL_BKP_TEXT_LEN];
    char szLastBkpTime[QUIL_BKP_TEXT_LEN];
    char szBkpFolders[QUIL_BKP_LIST_LEN];
    char szBkpApps[QUIL_BKP_LIST_LEN];
    char szTaskId[QUIL_BKP_TEXT_LEN];
    char szDestDirectory[QUIL_BKP_TEXT_LEN];
    int bRRS;
    int iLastBkpStatus;
    int bSsh;
    int bIncrBkp;
    int bMetadataBkp;
    int bQuilEaBkp;
    int iMaxConfVersion;
} QUILNETBKPS3CONF;

struct QLIBSZHASH;

// Number of section headers in szFile, or -1.
int QUILBackupConfSectionCount(const char *szFile);

// Reads every task of a kind. Returns the count, or -1; *pppConf receives a
// new array of that many records (NULL when there are none), freed with
// QUILBackupConfFreeAll.
int QUILBackupConfGetAll(void ***pppConf, int iKind);
void QUILBackupConfFreeAll(void **ppConf, int nConf, int iKind);

// A new record (free() it) built from a task's keys, or NULL.
QUILNETBKPCONF *QUILNetBkpConfAlloc(const char *szName, const struct QLIBSZHASH *pHash);
QUILLOCALBKPCONF *QUILLocalBkpConfAlloc(const char *szName, const struct QLIBSZHASH *pHash);
QUILNETBKPS3CONF *QUILNetBkpS3ConfAlloc(const char *szName, const struct QLIBSZHASH *pHash);

// Stores one task: the section of szOldName (when given and present) is
// replaced and renamed after the record; otherwise the task's own section is
// replaced or, when absent, appended. 0 or -1.
int QUILNetBkpConfSetOne(const char *szOldName, const QUILNETBKPCONF *pConf);
int QUILLocalBkpConfSetOne(const char *szOldName, const QUILLOCALBKPCONF *pConf);
int QUILNetBkpS3ConfSetOne(const char *szOldName, const QUILNETBKPS3CONF *pConf);

// The host tag: host name, "_" and the first network card's MAC address as
// twelve upper-case hex digits. 0, or -1 when either cannot be read.
int QUILBkpCreateHostMac(char *szBuf, int cbBuf);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quil::backup {

// The shares of a task's share list, in their order.
using ShareList = std::vector<std::string>;

// The keys of a task's share list ("a,b") and folder list ("/a:/b").
inline constexpr const char *kSharesKey = "bkp_shares";
inline constexpr const char *kFoldersKey = "bkp_folders";

// The shares of a stored share list: an empty list holds none.
ShareList SplitShares(std::string_view stored);
// A share list in its stored form.
std::string JoinShares(const ShareList &shares);
// The folder list that backs up the shares: "/" before every share, ":"
// between them; empty for no share.
std::string FolderList(const ShareList &shares);

// One task of a task file: its name and its keys, in the order in which they
// are written. A change marks the task for the next TaskFile::Write.
class Task {
public:
    using Key = std::pair<std::string, std::string>;

    explicit Task(std::string name) : name_(std::move(name)) {}

    const std::string &name() const { return name_; }
    const std::vector<Key> &keys() const { return keys_; }
    // Has the task been changed since it was read?
    bool changed() const { return changed_; }

    // The value of a key; nullptr when the task lacks it.
    const std::string *Get(std::string_view key) const;
    // Sets a key in its place, or adds it after the others.
    void Set(std::string_view key, std::string_view value);
    // Drops a key; false when the task lacks it.
    bool Remove(std::string_view key);

    // The share list; none when the task lacks the key.
    std::optional<ShareList> Shares() const;
    void SetShares(const ShareList &shares) { Set(kSharesKey, JoinShares(shares)); }

private:
    friend class TaskFile;

    std::string name_;
    std::string stored_;   // the header the file holds the task under; empty for a new task
    std::vector<Key> keys_;
    bool changed_ = false;
};

// The host tag of backup tasks (QUILBkpCreateHostMac), made on first use and
// kept: the default of keys that many tasks of a file may lack.
class HostTags {
public:
    // The tag; nullptr when it cannot be made (tried once).
    const char *Get();

private:
    bool tried_ = false;
    bool ok_ = false;
    std::string tag_;
};

// The tasks of one kind's file, read whole and written back in one rewrite.
class TaskFile {
public:
    // iKind: QUIL_BKP_KIND_NET, _LOCAL or _S3.
    explicit TaskFile(int iKind) : kind_(iKind) {}

    // The file of the kind (an appliance path); nullptr for an unknown kind.
    const char *file() const;

    // Reads every task, in file order, in place of those held. A missing
    // file holds no task. 0, or -1 with the error record set.
    int Read();

    std::vector<Task> &tasks() { return tasks_; }
    const std::vector<Task> &tasks() const { return tasks_; }

    // The task of that name; nullptr when the file holds none.
    Task *Find(std::string_view name);
    // A task of that name: the one held, or a new empty one written at the
    // end of the file.
    Task &Add(const std::string &name);

    // The task as a record of the kind (QUILNETBKPCONF, QUILLOCALBKPCONF or
    // QUILNETBKPS3CONF), as QUILBackupConfGetAll reads it; free() it. nullptr
    // (error record set) when a value does not fit or a default cannot be made.
    void *Record(const Task &task) const;
    // Gives the task the keys and name of a record, as the kind's SetOne
    // stores them (the task's keys that the record does not know are kept).
    // A task left as it was is not marked. 0, or -1 (error record set).
    int Store(Task &task, const void *record);

    // Writes every changed task in one crash-safe rewrite: each in place of
    // its section (under its new name; comment lines of the section are kept
    // after its keys), the new ones at the end. The other bytes of the file
    // are kept; nothing is written when no task changed. A missing file is
    // made, readable by its owner only. 0, or -1 with the error record set
    // (the file is then left as it was and the tasks stay marked).
    int Write();

private:
    int kind_;
    std::vector<Task> tasks_;
    mutable HostTags hostTags_;  // for the records of the tasks
};

}  // namespace quil::backup

#endif
