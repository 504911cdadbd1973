// checksum-list: writes and verifies the checksum lists ("checksum.quil") of
// directories of system images.
//
//   checksum-list write DIR FILE...   writes DIR/checksum.quil for the files
//                                     (names relative to DIR), with the
//                                     summary line
//   checksum-list verify DIR          verifies DIR against its list and
//                                     prints the result code (0x0000: all
//                                     files match)
//
// With UPDATER_ROOT set, DIR is a path of that simulated appliance.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "updater/flash/checksum_list.h"
#include "updater/flash/flash.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: checksum-list write DIR FILE...\n"
                 "       checksum-list verify DIR\n");
    return 2;
}

int Write(const char *dir, const std::vector<std::string> &names) {
    const int code = checksum::WriteList(dir, names);
    if (code != 0) {
        std::fprintf(stderr, "checksum-list: cannot write %s/%s: 0x%04X\n", dir, checksum::kListName,
                     static_cast<unsigned>(code));
        return 1;
    }
    return 0;
}

int Verify(const char *dir) {
    const int code = QUILChecksumVerifyDir(dir);
    std::printf("0x%04X\n", static_cast<unsigned>(code));
    return code == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 4 && std::strcmp(argv[1], "write") == 0) {
        return Write(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    }
    if (argc == 3 && std::strcmp(argv[1], "verify") == 0) {
        return Verify(argv[2]);
    }
    return Usage();
}
