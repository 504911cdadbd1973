// Blocked-address records: the input is an address, then the system settings
// "/etc/quilinfo.conf" (the expiry of blocks), separated by NUL bytes, then
// the deny file "/etc/quilIPs.deny" in either record form (binary: all the
// rest). The file is
// walked with every action (look-up, copy without the address or a list,
// clearing in place, a visitor) and the address is added, after which it
// must be found in the list (the harness aborts otherwise).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quil/autoblock.h"

namespace {

constexpr time_t kNow = 1700000000;

int CountLive(const QUILAUTOBLOCKRECORD *record, void *arg) {
    *static_cast<int *>(arg) += record->szIP[0] != '\0' ? 1 : 0;
    return 0;
}

int Walk(int action, int fdOut, void *arg, long expireSeconds) {
    QUILAUTOBLOCKWALK walk{};
    walk.szFile = QUIL_AUTOBLOCK_DENY_FILE;
    const bool inPlace = action == QUIL_AUTOBLOCK_WALK_CLEAR;
    walk.iFlags = inPlace ? O_RDWR : O_RDONLY;
    walk.iLockOp = inPlace ? LOCK_EX : LOCK_SH;
    walk.iProt = inPlace ? PROT_READ | PROT_WRITE : PROT_READ;
    walk.now = kNow;
    walk.expireSeconds = expireSeconds;
    walk.iAction = action;
    walk.pfnCallback = CountLive;
    return AutoBlockIMmapProcess(&walk, fdOut, arg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<std::string> parts = fuzz::SplitParts(data, size, 3);
    const std::string &address = parts[0];
    fuzz::WriteRootFile("/etc/quilinfo.conf", parts[1]);
    fuzz::WriteRootFile(QUIL_AUTOBLOCK_DENY_FILE, parts[2]);
    const std::string copy = fuzz::WriteRootFile("/tmp/autoblock.copy", "");

    const int fd = open(copy.c_str(), O_WRONLY | O_CLOEXEC);
    int live = 0;
    Walk(QUIL_AUTOBLOCK_WALK_CALLBACK, -1, &live, 0);
    Walk(QUIL_AUTOBLOCK_WALK_FIND, -1, const_cast<char *>(address.c_str()), 86400);
    Walk(QUIL_AUTOBLOCK_WALK_COPY_EXCEPT, fd, const_cast<char *>(address.c_str()), 0);
    const char *list[] = {address.c_str(), "192.168.1.20", nullptr};
    Walk(QUIL_AUTOBLOCK_WALK_COPY_EXCEPT_LIST, fd, list, 3 * 86400);
    Walk(QUIL_AUTOBLOCK_WALK_CLEAR, -1, const_cast<char *>(address.c_str()), 0);
    if (fd >= 0) {
        close(fd);
    }
    QUILAUTOBLOCKCONF conf{};
    QUILAutoBlockConfGet(&conf);
    // An address the list took is found in it afterwards.
    if (QUILAutoBlockIPAdd(address.c_str()) == 0 &&
        Walk(QUIL_AUTOBLOCK_WALK_FIND, -1, const_cast<char *>(address.c_str()), 0) != 1) {
        std::fprintf(stderr, "added address [%s] is not found in the list\n", address.c_str());
        std::abort();
    }
    Walk(QUIL_AUTOBLOCK_WALK_CALLBACK, -1, &live, 0);
    fuzz::RemoveRootFile(QUIL_EVENT_SPOOL);  // the requests of the add would pile up
    return 0;
}
