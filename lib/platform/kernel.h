// Calls into the appliance's own kernel.
#pragma once

namespace platform {

// The MTD driver buffer: reserve (true) or release (false). 0, or -1 with
// errno set; ENOSYS means the kernel has no such buffer. On a simulated
// appliance, DIR/sim/mtdbuffer.conf may name an errno for either call
// (reserve_errno="12", release_errno="5"); otherwise the call succeeds.
int MtdDriverBuffer(bool reserve);

}  // namespace platform
