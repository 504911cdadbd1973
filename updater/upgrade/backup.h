// Upgrade steps of backup tasks, scheduled jobs and iSCSI targets.
#pragma once

int UpdateLocalbkp();
int UpdateDelS2SEntryFromCrontab();
int UpgradeNetBackupDataFormat();
int UpdateCrondConf();
int UpdateAddRsyncCharSetInfo();
int UpdateNetbkpConfigServerName();
int UpdateMigrateISCSIConf();
int UpdateSchedPowerConfig();
int UpdateAutoUpdateSchedule();
int UpdateBkpSharesToFolders();

// A share list ("a,b") as a folder list ("/a:/b") in szOut of cbOut bytes.
// An empty list gives an empty output. 0, or -1 (no list, cbOut below 2, or
// the output does not fit).
int UPDTSharesToFolders(const char *szShares, char *szOut, int cbOut);
// Gives every task of a kind's task file (QUIL_BKP_KIND_*) its folder list
// in place of its share list, in one rewrite. A missing file is no failure.
int UPDTConvertBkpShares(int iKind);
