// Upgrade steps of the databases and media services, the web server and PHP,
// and the system settings and housekeeping.
#pragma once

#include <string>

// Web server and PHP settings.
int UpdateUnlinkOldPHPConf();
int UpgradePHPUserSetting();
int UpdatePHPUserSettingDisplayErrors();
int UpdateAddNewPathToOpenBaseDir();
int UpdateHttpsSetting();
int UpdateForceEnablePdoPgsql();
int UpdatePHPUserSettingSafeModeExecDir();
int UpdateUsrQuilEtcPreference();
int UpdateAddEtcDefToOpenBaseDir();
int UpdateForceEnableMbstring();
int UpdateForceEnableCurl();
int UpdateDisableZendGuardLoader();
int UpdateDisablePHPIntl();
int UpdateMoveServerCACert();
int UpdateApacheAltPortConf();

// System settings and housekeeping.
int UpdateUnlinkManUtil();
int UpgradeCodePage();
int UpgradeCodePageByKey(const char *szKey);
int UpdateRemoveMailTestKey();
int UpdateDefaultFanSpeedType();
int UpdateRemovePackageRcScripts();
int UpgradeRecycleBinConf();

// Databases and media services.
int UpdatePhotoEadirPrivilege();
int UpdateBackupPgSqlDB();
int UpdateSqueezeCenter();
int UpdateMovePgSQL();
int UpgradeEA();
int UpdateDropMediaDB();
int UpdateGenerateNewThumbnails();
int UpdateBackupMailServerConf();

// The data volume chosen for the database (*pVolume, "" for none); 0, -1 or
// the megabytes to free.
int UPDTFindVoltoMovePGSQL(std::string *pVolume);
