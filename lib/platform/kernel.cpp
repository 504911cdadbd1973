/*
 * Issues the MTD driver buffer system call, or on a simulated appliance (Root not empty) answers
 * from DIR/sim/mtdbuffer.conf without calling any kernel. Before a real call, the running kernel's
 * uname release decides whether the call's number may still mean this call. The call itself goes
 * through a function pointer that SetMtdDriverBufferCall swaps and hands back.
 */
#include "platform/kernel.h"

#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/log.h"
#include "platform/number.h"
#include "platform/path.h"

namespace platform {

namespace {

// The number the call is issued under; KernelMayHaveMtdDriverBuffer decides whether the running
// kernel may still use it for this call.
constexpr long kMtdDriverBufferSyscall = 405;
// The largest errno number the kernel hands back.
constexpr int kErrnoMax = 4095;

long SystemCall(long number, long argument) { return syscall(number, argument); }

// The real syscall at the start. Tests replace it, and nothing here guards the swap against other
// threads.
KernelCall gMtdDriverBufferCall = SystemCall;

// The leading decimal number of text, or -1; text is advanced past it.
int LeadingNumber(std::string_view *text) {
    int value = -1;
    // from_chars stops at the first non-digit: "6.1.0-13" gives 6 and leaves ".1.0-13". An
    // overflowing number counts as unreadable.
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc()) {
        return -1;
    }
    text->remove_prefix(static_cast<size_t>(end - text->data()));
    return value;
}

bool RunningKernelMayHaveMtdDriverBuffer() {
    struct utsname name {};
    // A failed uname counts as able. The short-circuit means name.release is never read then.
    return uname(&name) != 0 || KernelMayHaveMtdDriverBuffer(name.release);
}

// The errno a simulated appliance wants for the call, or 0. A value that is
// no errno number is a bad setting: the call fails with EINVAL.
int SimulatedErrno(const std::string &key) {
    std::ifstream conf(Root() + "/sim/mtdbuffer.conf");
    std::string line;
    // A missing file reads no line and yields 0, a success. The first line with the key wins.
    while (std::getline(conf, line)) {
        if (line.starts_with(key + "=")) {
            std::string value = line.substr(key.size() + 1);
            // One pair of double quotes is taken off: reserve_errno="12" gives "12".
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            // 0 is accepted and means the call succeeds.
            const std::optional<int> err = WholeNumber<int>(value, 0, kErrnoMax);
            if (!err) {
                Log(LOG_ERR, "%s of the simulated kernel is no errno: [%s]", key.c_str(), value.c_str());
                return EINVAL;
            }
            return *err;
        }
    }
    return 0;
}

}  // namespace

bool KernelMayHaveMtdDriverBuffer(std::string_view release) {
    const int major = LeadingNumber(&release);
    if (major < 0 || !release.starts_with('.')) {
        return true;
    }
    release.remove_prefix(1);
    const int minor = LeadingNumber(&release);
    if (minor < 0) {
        return true;
    }
    return major < 5 || (major == 5 && minor < 1);
}

KernelCall SetMtdDriverBufferCall(KernelCall call) {
    const KernelCall previous = gMtdDriverBufferCall;
    gMtdDriverBufferCall = call;
    return previous;
}

int MtdDriverBuffer(bool reserve) {
    // The simulation is checked first, so a simulated appliance never asks its host's kernel.
    if (!Root().empty()) {
        const int err = SimulatedErrno(reserve ? "reserve_errno" : "release_errno");
        if (err != 0) {
            errno = err;
            return -1;
        }
        return 0;
    }
    if (!RunningKernelMayHaveMtdDriverBuffer()) {
        errno = ENOSYS;
        return -1;
    }
    return static_cast<int>(gMtdDriverBufferCall(kMtdDriverBufferSyscall, reserve ? 1 : 0));
}

}  // namespace platform
