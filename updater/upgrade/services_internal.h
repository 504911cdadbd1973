// What the service steps share: removing a file, copying a file
// crash-safely, asking whether a path exists.
#pragma once

#include <string>

namespace services {

// Deletes a file; a missing one is no error. 0, or -1 with errno set.
int RemoveFile(const char *szPath);

// Copies the regular file `from` to `to` (appliance paths) through a
// temporary file beside `to`, synced and renamed over it. 0 or -1 (errno).
int CopyFileSafely(const std::string &from, const std::string &to);

// Whether an appliance path exists (lstat: a dangling link exists too).
bool PathExists(const std::string &path);

}  // namespace services

namespace services {

// Ends a file whose last line lacks its newline with one (crash-safe
// rewrite). 1 when a newline was added, 0 when none was needed (also for an
// empty or missing file), -1 on failure (errno set).
int EndLastLine(const char *szPath);

}  // namespace services

namespace services {

// The database's directory on the system partition, or the link to where it
// was moved; an appliance without either has no database.
inline constexpr const char *kSystemDatabase = "/var/database/pgsql";

// Starts or stops the database server with its start script; 0 when the
// script exited with 0, else -1 after "failed to start/stop postgre
// database." was logged.
int StartDatabase();
int StopDatabase();

}  // namespace services
