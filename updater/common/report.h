// What the updater reports to the user interface: the progress file it polls,
// the message file with the sentence for the user, and the update log.
#pragma once

#include "core/include/qlib/base/raii.h"

// The files, as the appliance names them.
inline constexpr const char *kProgressFile = "/tmp/update.progress";
inline constexpr const char *kMessageFile = "/tmp/update.message";
inline constexpr const char *kUpdateLogFile = "/var/log/quilupdate.log";

// Result codes of an update: the exit status, the negated final progress
// value and the number in "Failed to accomplish the update! (errno = %d)".
// Named after their result words; codes that share a word are told apart by
// what failed.
enum UpdateResult : int {
    kResultSuccess = 0,           // upgrade_success
    kResultStartDirectory = 1,    // error_dirop: the start directory cannot be opened
    kResultReturnDirectory = 2,   // error_dirop: the start directory cannot be entered again
    kResultUpdateDirectory = 3,   // error_dirop: the update directory cannot be entered
    kResultBootMedia = 5,         // error_bootmediaop: the system partition cannot be mounted
    kResultReadVersion = 6,       // error_read_ver
    kResultReadPatchVersion = 7,  // error_read_patch_ver
    kResultReadModel = 8,         // error_read_mod
    kResultReadPatchModel = 9,    // error_read_patch_mod
    kResultVersion = 10,          // error_version
    kResultCompany = 12,          // error_company
    kResultPatch = 13,            // error_patch
    kResultUpdateRunning = 14,    // error_update_unknown: another update is running
    kResultBackup = 15,           // error_update_unknown: backing up the old images failed
    kResultSpace = 16,            // error_update_unknown: not enough space
    kResultPartitionTable = 18,   // error_update_unknown: the flash partition table is unreadable
    kResultPatchInfo = 19,        // error_update_unknown: no bootloader script run or patch plan
    kResultUpdateFailed = 20,     // error_update_unknown: installing failed, or the system is too old
    kResultBootPartition = 21,    // error_update_unknown: the boot partition's lock or check failed
    kResultMemory = 23,           // error_memory: the MTD driver buffer
    kResultStaging = 26,          // no word: the system archive cannot be staged
    kResultUntrustedPackage = 27, // error_untrusted_package: the package is not signed by a trusted key,
                                  // or a file it uses is unlisted, missing or changed
};

// Stages of an update, as written to the progress file.
inline constexpr char kStageAnalysis = 'A';
inline constexpr char kStagePatching = 'P';
inline constexpr char kStageStaging = 'C';
inline constexpr char kStageResult = 'R';

// Writes "<stage>:<value>:" and six blanks over the start of the progress
// file, under an exclusive lock, waiting a little for a reader to let go.
void UPDTProgressSet(char stage, int value);

// Writes text over the start of path under an exclusive non-blocking flock.
// 0, -1 (cannot open or create), -2 (lock not obtained), -3 (write failed).
int UPDTLockedFileWrite(const char *path, const char *text, int wait);

// Appends "<local time>\t<message>\n" to the update log, synced to disk.
void UPDTLogWrite(const char *message);

// Empties the update log when it has grown past 10000 bytes.
void UPDTLogTrim();

// The update log opened for appending (made when missing, never through a
// link), for the output of the programs that an update runs; an invalid
// descriptor (logged) when it cannot be opened.
qlib::UniqueFd UPDTLogOpenForChildren();

// Sets the sentence for the user ("extramsg" in the message file).
void UPDTMessageSet(const char *sentence);

// The result word of a result code, or nullptr for a code without one.
const char *UPDTResultWord(int code);
