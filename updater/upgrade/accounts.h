// Upgrade steps of accounts, groups, privileges, stored secrets and event
// logs.
#pragma once

#include <string>

// Stored passwords and secrets.
int UpdateRsyncdSecrets();
int UpdateNetBkp();
// The current stored form of a pass code in the crypted form: decrypted and
// encrypted again. 0 with *pNew set, or -1.
int UpdateEncryptPassCode(const char *szPassCode, int cbPassCode, std::string *pNew);
int UpdateFileSecKeys();
int UpdateEventPassToCrypted();
int UpdateEventPassCrypt();
int UpdateSMSPassCrypt();
int StrCryptUpdateFileSecKey(const char *szFile, const char *szSec, const char *szKey);

// Accounts and groups.
int UpdateSmmspGroup();
int UpdateAddAdminGroup();
int UpdatePasswdUserHomePathSet();
int UPDTpasswdRewrite();
int UpdateCreateMailDeckUsers();
int UpdateRemoveShadowWorldRead();
int UpdateRenewReservedIds();
int UpdateSmbAdminUsers();
int UpdateRemoveSystemUsersFromSmbpasswd();

// User configuration and application privileges.
int UpdateUserConfInit();
int UPDTQuilUserConfInit();
int UpdateQuilUserAppPrivilegeInit();
int RemoveFileDeckPriv();

// Gives a user that just became an ordinary user the lines that the user
// configuration steps give every ordinary user, in the files that exist
// already. 0 or -1.
int UPDTAddOrdinaryUserConf(const char *szName);
