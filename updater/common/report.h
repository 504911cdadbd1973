// What the updater reports to the user interface: the progress file it polls,
// the message file with the sentence for the user, and the update log.
#pragma once

// The files, as the appliance names them.
inline constexpr const char *kProgressFile = "/tmp/update.progress";
inline constexpr const char *kMessageFile = "/tmp/update.message";
inline constexpr const char *kUpdateLogFile = "/var/log/quilupdate.log";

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

// Sets the sentence for the user ("extramsg" in the message file).
void UPDTMessageSet(const char *sentence);

// The result word of a result code, or nullptr for a code without one.
const char *UPDTResultWord(int code);
