// "simctl boot": the configuration upgrade of a simulated appliance as its boot
// scripts run it, one `updater -c EVENT -p VERSIONFILE` per boot event, with a
// report per event of the steps that ran, the files that changed and the
// failures that the system log shows.
#pragma once

#include <span>
#include <string>

#include "sim/options.h"

namespace sim {

struct BootConfig {
    std::string dir;           // the appliance
    std::string previous;      // version file of the release installed before
    int previousBuild = 0;     // or only its build number
    std::string updater;       // the updater binary to run
};

std::span<const OptionDef> BootOptions();
BootConfig BootConfigFrom(const ParsedArgs &args);

struct BootResult {
    std::string report;
    bool failed = false;  // some event's run exited with a failure
};

// Runs the four events, each whatever the one before returned, as the boot
// scripts do.
BootResult BootAppliance(const BootConfig &config);

}  // namespace sim
