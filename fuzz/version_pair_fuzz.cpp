// The version analysis of a pair of "VERSION" files: the update's (the input
// up to its first NUL byte) and the installed one (what follows), read and
// compared both ways, with and without a network install.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "updater/version.h"

namespace {

void Write(const std::string &name, const std::string &text) {
    fuzz::WriteScratch(name, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// The appliance is the scratch directory: "/etc.defaults/..." lies there.
bool Setup() {
    const std::string &dir = fuzz::ScratchDir();
    mkdir((dir + "/etc.defaults").c_str(), 0755);
    mkdir((dir + "/upd").c_str(), 0755);
    setenv("UPDATER_ROOT", dir.c_str(), 1);
    Write("etc.defaults/quilinfo.conf", "unique=\"quil_ARM_TS-x19\"\n");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = Setup();
    (void)ready;
    std::string update;
    std::string installed;
    fuzz::SplitAtNul(data, size, &update, &installed);
    Write("upd/VERSION", update);
    Write("etc.defaults/VERSION", installed);

    VERSION_INFO u{};
    VERSION_INFO i{};
    int code = 0;
    const bool haveUpdate = UPDTReadPatchVersion((fuzz::ScratchDir() + "/upd").c_str(), &u, &code) == 0;
    const bool haveInstalled = UPDTReadSystemVersion("/", &i, &code) == 0;
    if (haveUpdate && haveInstalled) {
        for (const int network : {0, 1}) {
            UPDTCheckVersion(&i, &u, network, network, &code);
            UPDTCheckVersion(&u, &i, network, 0, &code);
        }
    }
    return 0;
}
