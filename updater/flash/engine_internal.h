// What the patch plan, the patch application and the backup/rollback share:
// reading FIS directory entries, building FIS update records, the backup
// directory and the progress counters of the patch run.
#pragma once

#include <endian.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/log.h"
#include "qlib/base/raii.h"
#include "updater/common/execute.h"
#include "updater/common/run_state.h"
#include "updater/flash/flash.h"

// "<module>:<line>(<operation>) <message>" at error priority.
#define ENGINE_LOG_OP(operation, format, ...) \
    platform::Log(LOG_ERR, "%s:%d(%s) " format, QLIB_MODULE, __LINE__, (operation)__VA_OPT__(, ) __VA_ARGS__)

namespace engine {

// The backup directory inside the update directory, and its file prefix.
inline constexpr const char *kBackupDirName = "b@ckup";
inline constexpr const char *kBackupFilePrefix = "mtd_";

// Longest partition name a FIS update record carries.
inline constexpr size_t kFisInfoNameMax = sizeof(FIS_ENTRY_INFO::name) - 1;

// The name of a FIS directory entry: NUL-terminated within its 16 bytes, or
// all 16 bytes when the flash holds no terminator.
inline std::string FisName(const FIS_ENTRY &entry) {
    return std::string(entry.name, strnlen(entry.name, sizeof entry.name));
}

// The entry's integers are stored little-endian on flash.
inline uint32_t FisStart(const FIS_ENTRY &entry) { return le32toh(entry.start); }
inline uint32_t FisSize(const FIS_ENTRY &entry) { return le32toh(entry.size); }
inline uint32_t FisDatalen(const FIS_ENTRY &entry) { return le32toh(entry.datalen); }

// The record that rewrites the FIS directory entry of one partition: the name
// cut to 15 characters and zero-filled, the integers in the machine's order
// (it is a request argument of the MTD driver, not an on-flash record).
inline FIS_ENTRY_INFO MakeFisEntryInfo(std::string_view name, uint32_t start, uint32_t size, uint32_t datalen) {
    FIS_ENTRY_INFO info{};
    const size_t len = std::min(name.size(), kFisInfoNameMax);
    std::memcpy(info.name, name.data(), len);
    info.start = start;
    info.size = size;
    info.datalen = datalen;
    return info;
}

// A partition name from flash becomes part of a backup file name; it must not
// lead out of the backup directory.
inline bool IsSafeBackupName(std::string_view name) {
    return name.find('/') == std::string_view::npos && name != "." && name != "..";
}

// "<update directory>/b@ckup".
inline std::string BackupDirPath() { return std::string(gszUpdateDir) + "/" + kBackupDirName; }

// "<update directory>/b@ckup/complete": the mark of a complete backup.
inline std::string BackupMarkPath() { return BackupDirPath() + "/complete"; }

// "<update directory>/b@ckup/mtd_<name>".
inline std::string BackupFilePath(std::string_view name) {
    return BackupDirPath() + "/" + kBackupFilePrefix + std::string(name);
}

// "mtd_<name>": a backup file's name in the backup directory.
inline std::string BackupFileName(std::string_view name) { return kBackupFilePrefix + std::string(name); }

// The update directory may lie on a shared volume: the backup is the only
// copy of the old flash and a rollback writes it back, so it is trusted only
// in a directory of this program's user (root) that nobody else can write,
// and only in regular files of that user there.
//
// Opens "b@ckup". With kMake it is made (0700) when missing; with kExisting
// a missing one is ENOENT. Anything at its name but a directory of this
// program's user that others cannot write (a link, a file, another user's
// directory, one that others can write) is refused.
// An invalid descriptor with errno and *why (a sentence that names it) set.
enum class BackupDirUse { kMake, kExisting };
qlib::UniqueFd OpenBackupDir(BackupDirUse use, std::string *why);

// The same for the directory `name` of the directory `parent` (an appliance
// path), as OpenBackupDir does it for "b@ckup" of the update directory.
qlib::UniqueFd OpenPrivateDir(std::string_view parent, std::string_view name, BackupDirUse use, std::string *why);

// Copies what the file open on srcFd holds, from its start, to the file open
// on dstFd, and syncs it. false with errno at the first failure.
bool CopyFileData(int srcFd, int dstFd);

// Opens the backup file `file` of the backup directory open on `dirFd`: for
// reading, a regular file of this program's user with one link, else
// refused; for writing (`create`), made afresh 0600 (a planted object
// removed). An invalid descriptor with *why set.
qlib::UniqueFd OpenBackupFile(int dirFd, std::string_view file, bool create, std::string *why);

}  // namespace engine

// Progress of the patch run: twice the bytes of every image to rewrite (each
// byte is written once and verified once), and the bytes written and verified
// so far. Stage 'P' then stands at 60 + done * 40 / total.
extern int64_t gTotalBytes;
extern int64_t gDoneBytes;
