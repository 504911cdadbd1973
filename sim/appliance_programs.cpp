// The appliance's own programs that the updater runs by absolute path:
// installed executable in the appliance, so that they are run instead of the
// host's (sfdisk, get_key_value, cksum). They come from simctl's own build
// directory.
#include "sim/appliance.h"
#include "sim/errors.h"
#include "sim/files.h"

namespace sim {

namespace {

struct ApplianceProgram {
    const char *built;      // file beside simctl
    const char *installed;  // appliance path
};

constexpr ApplianceProgram kPrograms[] = {
    {"get_key_value", "/bin/get_key_value"},
    {"sfdisk.sh", "/sbin/sfdisk"},
    {"cksum.sh", "/usr/bin/cksum"},
};

}  // namespace

void InstallPrograms(const ApplianceConfig &config) {
    const std::string from = SelfDirectory();
    for (const ApplianceProgram &program : kPrograms) {
        const std::string built = from + "/" + program.built;
        if (!Exists(built)) {
            throw SimError("missing " + built + ": build the simctl target");
        }
        CopyFile(built, config.dir + program.installed, 0755);
    }
}

}  // namespace sim
