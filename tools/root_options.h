// The options of the tools that only look at an appliance: --root DIR (the
// simulated appliance in DIR, as UPDATER_ROOT=DIR) and --help.
#pragma once

#include <getopt.h>

#include <cstdio>
#include <cstdlib>

namespace tools {

// Parses the options; `shortOptions` is getopt's option string ("+h" stops at
// the first word and takes -h too). --help prints the usage on standard
// output and exits 0. Returns the index of the first word after the options,
// or -1 after an unknown option.
inline int ParseRootAndHelp(int argc, char **argv, const char *shortOptions, void (*printUsage)(FILE *)) {
    enum { kRoot = 1, kHelp };
    static const option kLongOptions[] = {
        {"root", required_argument, nullptr, kRoot},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    int opt = 0;
    while ((opt = getopt_long(argc, argv, shortOptions, kLongOptions, nullptr)) != -1) {
        if (opt == kRoot) {
            // The platform layer resolves appliance paths through UPDATER_ROOT.
            setenv("UPDATER_ROOT", optarg, 1);
        } else if (opt == kHelp || opt == 'h') {
            printUsage(stdout);
            std::exit(0);
        } else {
            return -1;
        }
    }
    return optind;
}

}  // namespace tools
