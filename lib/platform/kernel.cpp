#include "platform/kernel.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/path.h"

namespace platform {

namespace {

constexpr long kMtdDriverBufferSyscall = 405;

// The errno a simulated appliance wants for the call, or 0.
int SimulatedErrno(const std::string &key) {
    std::ifstream conf(Root() + "/sim/mtdbuffer.conf");
    std::string line;
    while (std::getline(conf, line)) {
        if (line.starts_with(key + "=")) {
            std::string value = line.substr(key.size() + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return std::atoi(value.c_str());
        }
    }
    return 0;
}

}  // namespace

int MtdDriverBuffer(bool reserve) {
    if (!Root().empty()) {
        const int err = SimulatedErrno(reserve ? "reserve_errno" : "release_errno");
        if (err != 0) {
            errno = err;
            return -1;
        }
        return 0;
    }
    return static_cast<int>(syscall(kMtdDriverBufferSyscall, reserve ? 1 : 0));
}

}  // namespace platform
