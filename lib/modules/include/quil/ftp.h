// FTP access lists.
//
// What it keeps and where:
// - "/etc/hosts.deny": host-access rules "service: address[: ...]"; the
//   addresses denied to FTP are read from and removed from it;
// - "/usr/quil/etc/ftpchroot.conf": one user name per line, the users
//   confined to their home directories; "DOMAIN\user" names are domain
//   accounts, listed only while "enableduserhome" is "yes".
#pragma once

#include "qlib/list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUIL_HOSTS_DENY "/etc/hosts.deny"
#define QUIL_FTP_CHROOT_CONF "/usr/quil/etc/ftpchroot.conf"

// Pushes the addresses denied to FTP onto *ppList. Returns the list's item
// count or -1.
int ConnSecurityDenyIPEnum(QLIBSZLIST **ppList);

// Removes every rule whose address is in pList. Returns the number of lines
// removed or -1.
int ConnSecurityDenyIPDelete(const QLIBSZLIST *pList);

int QUILFTPEnumChrootUser(QLIBSZLIST **ppList);
int QUILFTPAddChrootUser(QLIBSZLIST *pList);
int QUILFTPDeleteChrootUser(const QLIBSZLIST *pList);

#ifdef __cplusplus
}
#endif
