// The appliance's own programs of the network family.
#include "sim/config_network.h"
#include "sim/files.h"

namespace sim {

namespace {

// The time daemon's start script: on a simulated appliance it only records
// its arguments, one call per line, in the file beside it.
constexpr const char *kNtpScript =
    "#!/bin/sh\n"
    "# Stand-in for the time daemon's start script: records its arguments.\n"
    "echo \"$*\" >> \"$0.calls\"\n";

}  // namespace

void WriteNetworkPrograms(const ApplianceConfig &config) {
    WriteFile(config.dir + "/usr/quil/etc/rc.d/S23ntpd.sh", kNtpScript, 0755);
}

}  // namespace sim
