// Shares: the local shares of the appliance are the sections of the Samba
// configuration "/usr/quil/etc/smb.conf" other than its "global", "homes" and
// "printers" sections.
//
// The share module owns that file: the other modules and the upgrade steps
// read and rewrite it through the operations here (in C++, the settings of
// [global] and the conversion of old share settings).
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

#ifdef __cplusplus

#include <functional>

#include "qlib/hash.h"

namespace quil::share {

// The section of the file service's own settings, and the key line format
// of the file.
inline constexpr char kGlobalSection[] = "global";
inline constexpr char kKeyFormat[] = "%s = %s\n";

// Adds the settings of [global] to *ppHash. 0 or -1.
int GlobalGet(QLIBSZHASH **ppHash);

// What an edit of the [global] settings did.
enum class Edit { kFailed, kUnchanged, kChanged };

// Under the file-service lock (exclusive, 5 seconds): reads the settings of
// [global], lets `edit` change them and, when it did, writes [global] back in
// one crash-safe rewrite. 0, or -1 (the lock, the read, the edit or the write
// failed; the file is then left as it was).
int GlobalUpdate(const std::function<Edit(QLIBSZHASH **ppGlobal)> &edit);

// Replaces the old "ftp write only" setting of every share: "yes" by the
// three settings that forbid listing, changing and downloading, anything
// else by nothing. The file is rewritten (crash-safe) only when it held the
// setting. 0, or -1 with errno set.
int ConvertFtpWriteOnly();

}  // namespace quil::share

#endif
