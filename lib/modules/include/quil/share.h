// Shares: the local shares of the appliance are the sections of the Samba
// configuration "/usr/quil/etc/smb.conf" other than its "global", "homes" and
// "printers" sections.
#pragma once

#include "qlib/list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUIL_SMB_CONF "/usr/quil/etc/smb.conf"

// --- Enumeration
// Pushes the name of every local share onto *ppList, in file order. Returns
// the number of shares pushed, or -1.
int QUILShareEnum(QLIBSZLIST **ppList);

#ifdef __cplusplus
}
#endif
