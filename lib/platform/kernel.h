// Calls into the appliance's own kernel.
#pragma once

#include <string_view>

namespace platform {

// The MTD driver buffer: reserve (true) or release (false). 0, or -1 with
// errno set; ENOSYS means the kernel has no such buffer. On a simulated
// appliance, DIR/sim/mtdbuffer.conf may name an errno for either call
// (reserve_errno="12", release_errno="5"); otherwise the call succeeds, and
// the kernel is never asked. A kernel that uses the call's number for
// something else (see KernelMayHaveMtdDriverBuffer) is not asked either: the
// answer is ENOSYS.
int MtdDriverBuffer(bool reserve);

// Whether a kernel of this release (as uname reports it: "2.6.33.2",
// "6.1.0-13-armmp") can have the MTD driver buffer call. Linux 5.1 gave its
// number to clock_adjtime64 on every 32-bit system, so a later kernel (or
// qemu-user on a later host kernel) would set the clock instead. A release
// that cannot be read counts as able.
bool KernelMayHaveMtdDriverBuffer(std::string_view release);

// The system call that MtdDriverBuffer issues on a real kernel. Tests put a
// recorder here; the return value is the call that was in place.
using KernelCall = long (*)(long number, long argument);
KernelCall SetMtdDriverBufferCall(KernelCall call);

}  // namespace platform
