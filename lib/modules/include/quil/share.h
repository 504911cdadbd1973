// Shares.
#pragma once

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// --- Share directories and the recycle bin ---

#define QUIL_SHARE_SMB_CONF "/usr/quil/etc/smb.conf"
#define QUIL_SHARE_HOMES "homes"

// Switches the recycle bin of a share (a section of the Samba settings) on
// or off: "recycle" in its "vfs objects", deleted files kept in "#recycle".
// 0, or -1 (no such share).
int QUILShareRecycleBinSet(const char *szShare, int bEnable);

// Prepares a share directory: creates szPath with the mode (not narrowed by
// the process's umask) when it is missing; an existing directory is kept as
// it is. 0, or -1 (0xA000: something else than a directory is there).
int QUILShareDirPrepare(const char *szPath, mode_t mode);

#ifdef __cplusplus
}
#endif
