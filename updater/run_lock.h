// One update at a time: the update mode holds the run lock, an open file
// description lock on "/tmp/update.lock", from its start to its exit. The
// kernel releases it when the process ends in any way, a kill included. The
// lock file is root's, mode 0600, opened through the shared-place open
// (platform/shared.h): no other user can open it, so no other user's lock can
// keep an update from starting; root's run modes are its only users.
#pragma once

#include "qlib/base/raii.h"

inline constexpr const char *kRunLockFile = "/tmp/update.lock";

// Takes the run lock without waiting. The descriptor holds it (close it to
// release); an invalid one with errno EAGAIN when another update holds it.
// A lock file that cannot be opened at all yields an open descriptor on
// "/dev/null", logged: nothing else can hold the lock then either.
qlib::UniqueFd UPDTRunLockTake();

// Whether another process holds the run lock now (an update is running).
bool UPDTRunLockHeld();
