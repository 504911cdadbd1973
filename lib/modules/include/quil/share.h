// Shares: the local shares of the appliance are the sections of the Samba
// configuration "/usr/quil/etc/smb.conf" other than its "global", "homes" and
// "printers" sections.
#pragma once

#include <sys/types.h>

#include "qlib/list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUIL_SMB_CONF "/usr/quil/etc/smb.conf"

// --- Enumeration
// Pushes the name of every local share onto *ppList, in file order. Returns
// the number of shares pushed, or -1.
int QUILShareEnum(QLIBSZLIST **ppList);

// --- Share directories and the recycle bin

// The section of the users' home shares.
#define QUIL_SHARE_HOMES "homes"

// Prepares a share directory: creates szPath with the mode (not narrowed by
// the process's umask) when it is missing; an existing directory is kept as
// it is. 0, or -1 (0xA000: something else than a directory is there).
int QUILShareDirPrepare(const char *szPath, mode_t mode);

// Switches the recycle bin of a share (a section of the Samba settings) on
// or off: "recycle" in its "vfs objects", deleted files kept in "#recycle".
// 0, or -1 (no such share).
int QUILShareRecycleBinSet(const char *szShare, int bEnable);

// The recycle-bin upgrade: when "cifs_recycle_bin_enabled" of
// "/etc/quilinfo.conf" is "yes" (any case), switches the recycle bin on for
// the home share and every local share, and removes the key only when all of
// them succeeded; otherwise just removes the key. 0 or -1.
int QUILShareRecycleBinUpgrade(void);

#ifdef __cplusplus
}
#endif
