// simctl: builds simulated appliances and update packages for
// UPDATER_ROOT=DIR updater ..., and shows what an appliance's flash or boot
// partition holds.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/appliance.h"
#include "sim/boot.h"
#include "sim/errors.h"
#include "sim/package.h"
#include "sim/partitions.h"
#include "sim/sign.h"
#include "sim/unmount.h"

namespace {

// Fills the usage text with each command's option help and the name of the environment variable
// that moves the development keys.
void PrintUsage(FILE *out) {
    std::fprintf(out,
                 "usage:\n"
                 "  simctl appliance DIR --model eight|six|usb [options]   build a simulated appliance\n"
                 "  simctl package DIR --model eight|six|usb [options]     build an update directory\n"
                 "  simctl sign DIR [options]                              (re)write an update directory's signed manifest\n"
                 "  simctl partitions DIR                                  show an appliance's flash or boot files\n"
                 "  simctl unmount DIR                                     unmount what is mounted inside DIR\n"
                 "  simctl boot DIR --previous FILE|--previous-build N     upgrade the configuration as a boot does\n"
                 "\nappliance options:\n%s\npackage options:\n%s\nsign options:\n%s\nboot options:\n%s"
                 "\nThe development CA that appliances trust and packages are signed with is made on first\n"
                 "need in dev-keys/ beside simctl (%s moves it); it is no release key.\n",
                 sim::OptionsHelp(sim::ApplianceOptions()).c_str(), sim::OptionsHelp(sim::PackageOptions()).c_str(),
                 sim::OptionsHelp(sim::SignOptions()).c_str(), sim::OptionsHelp(sim::BootOptions()).c_str(),
                 sim::kDevKeysEnv);
}

// Dispatches every command except boot. Each command returns its output text, which main prints.
// Bad arguments and failures arrive as thrown exceptions rather than return codes.
std::string RunCommand(const std::string &command, const std::vector<std::string> &args) {
    if (command == "appliance") {
        return sim::BuildAppliance(sim::ApplianceConfigFrom(sim::ParseArgs(args, sim::ApplianceOptions())));
    }
    if (command == "package") {
        return sim::BuildPackage(sim::PackageConfigFrom(sim::ParseArgs(args, sim::PackageOptions())));
    }
    if (command == "sign") {
        return sim::SignExisting(sim::SignConfigFrom(sim::ParseArgs(args, sim::SignOptions())));
    }
    // partitions and unmount take no options: their arguments are checked for exactly one
    // directory and passed on unparsed.
    if (command == "partitions" || command == "unmount") {
        if (args.size() != 1) {
            throw sim::SimError("simctl " + command + " takes one directory");
        }
        return command == "partitions" ? sim::ListPartitions(args.front()) : sim::UnmountAll(args.front());
    }
    throw sim::SimError("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char **argv) {
    // With no command, usage goes to stderr and the exit status is 2. With --help or -h, usage
    // goes to stdout and the status is 0.
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        PrintUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    // The builder works on the appliance from outside: its paths are host
    // paths, never mapped into some other appliance.
    unsetenv("UPDATER_ROOT");
    try {
        // boot is handled apart from RunCommand because it returns a report plus a failure flag.
        // The report is printed either way, and the exit status is 1 only when the boot failed.
        if (std::string(argv[1]) == "boot") {
            const std::vector<std::string> args(argv + 2, argv + argc);
            const sim::BootResult boot = sim::BootAppliance(sim::BootConfigFrom(sim::ParseArgs(args, sim::BootOptions())));
            std::fputs(boot.report.c_str(), stdout);
            return boot.failed ? 1 : 0;
        }
        // Everything after the command word is passed as the command's argument list.
        const std::string output = RunCommand(argv[1], std::vector<std::string>(argv + 2, argv + argc));
        std::fputs(output.c_str(), stdout);
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "simctl: %s\n", e.what());
        return 1;
    }
}
