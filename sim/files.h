// Small file and process helpers of the builder. Paths are host paths: the
// builder works on the appliance directory from outside, never through
// UPDATER_ROOT.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// mkdir -p with `mode` for the directories it creates.
void MakeDirs(const std::string &path, mode_t mode = 0755);

// Writes `bytes` to `path` (created or truncated, then given `mode`); the
// parent directories are created.
void WriteFile(const std::string &path, std::string_view bytes, mode_t mode = 0644);

// Reads a whole file.
std::string ReadFile(const std::string &path);

// Reads `count` bytes from the start of a file (fewer if it is shorter).
std::string ReadPrefix(const std::string &path, uint64_t count);

// Creates `path` as a sparse file of `size` bytes (all zero).
void MakeSparseFile(const std::string &path, uint64_t size);

// Copies a regular file, giving the copy `mode`.
void CopyFile(const std::string &from, const std::string &to, mode_t mode);

bool Exists(const std::string &path);
bool IsDirectory(const std::string &path);
uint64_t FileSize(const std::string &path);

// True when `dir` does not exist or is an empty directory.
bool IsMissingOrEmptyDir(const std::string &dir);

// Creates a builder's output directory, which must be missing or empty, and
// returns its absolute path.
std::string MakeOutputDir(const std::string &dir);

// The absolute form of a path (the directory part must exist).
std::string AbsolutePath(const std::string &path);

// Runs a program (looked up in PATH) with its arguments and waits for it.
// Its standard output goes to `stdoutPath` when given, else to /dev/null;
// standard error is kept. Returns the exit status, or -1 when it could not
// be run or ended by a signal. With `quiet`, standard error goes to
// /dev/null too.
int Run(const std::vector<std::string> &argv, const std::string &stdoutPath = {}, bool quiet = false);

// Runs a program with its standard output in /dev/null and its standard
// error in `stderrPath` (created or truncated), and returns its wait status
// as waitpid gives it, or -1 when it could not be run.
int RunForWaitStatus(const std::vector<std::string> &argv, const std::string &stderrPath);

// Runs a program quietly and returns its standard output; throws when it
// fails.
std::string RunAndRead(const std::vector<std::string> &argv);

// The full path of a program found in PATH or in /usr/sbin and /sbin (where
// the file-system tools live), or "" when there is none.
std::string FindProgram(std::string_view name);

// The directory that holds the running executable.
std::string SelfDirectory();

}  // namespace sim
