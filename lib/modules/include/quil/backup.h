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
