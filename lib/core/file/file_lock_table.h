// The process's table of named locks: the fixed lock files under "/tmp/lock/"
// with one bit each, and what this process holds of them.
#pragma once

#include <sys/types.h>

#include <array>
#include <string_view>

#include "qlib/base/raii.h"

namespace qlib {

// The lock directory and its files, as appliance paths.
inline constexpr const char *kLockDir = "/tmp/lock/";
// The shared place that holds the lock directory, and the directory's name
// and the lock files' names in it (platform/shared.h).
inline constexpr const char *kLockPlace = "/tmp";
inline constexpr const char *kLockDirName = "lock";
inline constexpr std::string_view kLockPlacePrefix = "/tmp/";
// The lock directory: root's, searchable by all, so that every program can
// take the named locks; writable by root only.
inline constexpr mode_t kLockDirMode = 0755;
// A lock file: readable by all (a flock needs only a descriptor open for
// reading), writable by root only.
inline constexpr mode_t kLockFileMode = 0644;

struct LockFile {
    const char *szPath;
    unsigned bit;
};

// In this order; every bit above the four operation bits names one file.
inline constexpr std::array<LockFile, 28> kLockFiles{{
    {"/tmp/lock/lock_quilinfo", 0x800},
    {"/tmp/lock/lock_pw", 0x10},
    {"/tmp/lock/lock_gr", 0x20},
    {"/tmp/lock/lock_rc", 0x80},
    {"/tmp/lock/lock_host", 0x100},
    {"/tmp/lock/lock_smb", 0x40},
    {"/tmp/lock/lock_exports", 0x200},
    {"/tmp/lock/lock_nw", 0x400},
    {"/tmp/lock/lock_apple", 0x1000},
    {"/tmp/lock/lock_snmp", 0x2000},
    {"/tmp/lock/lock_win", 0x4000},
    {"/tmp/lock/lock_tapebkp", 0x8000},
    {"/tmp/lock/lock_connect", 0x10000},
    {"/tmp/lock/lock_usbidmap", 0x20000},
    {"/tmp/lock/lock_duseruid", 0x40000},
    {"/tmp/lock/lock_dusergid", 0x80000},
    {"/tmp/lock/lock_fstab", 0x100000},
    {"/tmp/lock/lock_hotswap", 0x200000},
    {"/tmp/lock/lock_space", 0x400000},
    {"/tmp/lock/lock_ttys1", 0x800000},
    {"/tmp/lock/lock_srvmgr", 0x1000000},
    {"/tmp/lock/lock_quilmount", 0x2000000},
    {"/tmp/lock/lock_lunbkptask", 0x4000000},
    {"/tmp/lock/lock_lunbkp_env", 0x8000000},
    {"/tmp/lock/lock_pkg", 0x10000000},
    {"/tmp/lock/lock_ftp_currlog", 0x20000000},
    {"/tmp/lock/lock_sshd_refernce", 0x40000000},
    {"/tmp/lock/lock_sftp_currlog", 0x80000000},
}};

// A lock file's name under kLockPlace ("lock/lock_pw").
inline std::string_view LockFileName(const LockFile &file) {
    return std::string_view(file.szPath).substr(kLockPlacePrefix.size());
}

// The low four bits of a lock request: the flock operation.
inline constexpr unsigned kLockOperationMask = 0xF;

// What this process holds of one lock file.
struct LockState {
    UniqueFile fp;  // open while held
    int count = 0;  // nesting depth
    int mode = 0;   // the operation it was taken with
};

// The state of kLockFiles[i] is LockStates()[i].
std::array<LockState, kLockFiles.size()> &LockStates();

// Drops one level of a held lock; the last level unlocks and closes the lock
// file. Returns false when unlocking or closing failed; the state is cleared
// all the same.
bool ReleaseLockLevel(LockState &state);

// Closes the lock file without unlocking it (a forked child's copy) and clears
// the state. Returns false when closing failed.
bool CloseLockState(LockState &state);

}  // namespace qlib
