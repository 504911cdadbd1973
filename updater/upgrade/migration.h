// The checks that adapt a configuration to the hardware that now runs it,
// after the disks of one appliance were moved into another. They run only
// from the boot scripts (-c), each at its own boot event.
#pragma once

int MigrateSetConfigureToNo();
int MigrateCheckQuilLog();
int MigrateCheckInfoMaxLanPort();
int MigrateCheckDomainConf();
int MigrateCheckPciWifi();

// Facts about the system before and after the move.
inline constexpr int kBigEndian = 1;
inline constexpr int kLittleEndian = 2;

// The platform word of a quilinfo.conf ("maker_platform_model" in "unique").
int UPDTGetPlatform(const char *szInfoFile, char *szPlatform, int cbPlatform);
// Byte order of the system under szDir (nullptr: the running system).
int UPDTGetEndian(const char *szDir, const char *szPlatform);
// Largest data alignment of the database of the system under szDir
// (nullptr: the running system, asked of the database's control tool).
int UPDTGetMaxAlignment(const char *szDir, const char *szPlatform);
// Path of the event log file of a kind, from "/etc/quillog.conf".
int UPDTGetLogPath(int iKind, char *szPath, int cbPath);
