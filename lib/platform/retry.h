// Whether a failed system call is worth another try. A loop that tries an
// operation again tries only while the error may pass by itself: another
// process holds the lock or the file for a moment, a signal cut the call, the
// name changed while it was being opened. Any other error (a read-only or
// full file system, a refused permission, a missing file) stays whatever the
// wait: the loop ends at once and its caller logs the failure.
#pragma once

namespace platform {

// True for EAGAIN (EWOULDBLOCK: a lock held by another, a name that kept
// changing), EBUSY, EINTR and ETXTBSY.
bool ErrorMayPass(int error);

}  // namespace platform
