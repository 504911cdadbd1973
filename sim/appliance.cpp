// The appliance directory as a whole: settings files, kernel files, network
// files and the directories that every appliance has; the flash or boot
// device, disks, volumes and programs come from their own source files.
#include "sim/appliance.h"

#include <sys/stat.h>

#include "sim/cleanup.h"
#include "sim/errors.h"
#include "sim/files.h"
#include "sim/kv.h"

namespace sim {

namespace {

// VERSION and the model's defaults go under etc.defaults, and only the eth0 MTU goes under etc.
void WriteSettings(const ApplianceConfig &config) {
    const Release &r = config.release;
    WriteKeys(config.dir + "/etc.defaults/VERSION", {{"majorversion", std::to_string(r.major)},
                                                     {"minorversion", std::to_string(r.minor)},
                                                     {"buildphase", std::to_string(r.buildphase)},
                                                     {"buildnumber", std::to_string(r.build)}});
    KeyValues defaults = {{"unique", config.unique},
                          {"supportraid", config.supportRaid ? "yes" : "no"},
                          {"maxdisks", std::to_string(config.maxDisks)},
                          {"maxlanport", "1"}};
    // The supportMTU key is written only when a value was given.
    if (!config.supportMtu.empty()) {
        defaults.emplace_back("supportMTU", config.supportMtu);
    }
    WriteKeys(config.dir + "/etc.defaults/quilinfo.conf", defaults);
    WriteKeys(config.dir + "/etc/quilinfo.conf", {{"eth0_mtu", std::to_string(config.eth0Mtu)}});
}

void WriteKernelFiles(const ApplianceConfig &config) {
    const std::string kernel = config.dir + "/proc/sys/kernel/";
    // Only the USB model gets dynamic modules and an install flag file.
    const bool usbBoot = config.model == Model::kUsb;
    WriteFile(kernel + "quil_dyn_module", usbBoot ? "1\n" : "0\n");
    WriteFile(kernel + "quil_hw_version", config.hwVersion + "\n");
    if (usbBoot) {
        WriteFile(kernel + "quil_install_flag", "0\n");
    }
}

void WriteNetworkFiles(const ApplianceConfig &config) {
    const std::string eth0 = config.dir + "/sys/class/net/eth0/";
    WriteFile(eth0 + "speed", std::to_string(config.eth0Speed) + "\n");
    WriteFile(eth0 + "mtu", std::to_string(config.eth0Mtu) + "\n");
}

void MakeBaseDirectories(const ApplianceConfig &config) {
    MakeDirs(config.dir + "/tmp/lock");
    // /tmp is made sticky and writable by all, so IsSharedDirectory treats it as a shared place.
    if (chmod((config.dir + "/tmp").c_str(), 01777) != 0) {
        ThrowErrno("cannot set the mode of " + config.dir + "/tmp");
    }
    MakeDirs(config.dir + "/var/log");
    WriteFile(config.dir + "/var/log/messages", "");
    // A network install has no /initrd, as Headline reports.
    if (!config.networkInstall) {
        MakeDirs(config.dir + "/initrd");
    }
}

// BuildAppliance runs this before any directory is made, so bad options throw before anything is
// written.
void CheckConfig(const ApplianceConfig &config) {
    const bool usb = config.model == Model::kUsb;
    if (!usb && !config.bootWithout.empty()) {
        throw SimError("--boot-without is for the usb model");
    }
    if (usb && (config.flashLocked || !config.geometry.partSizes.empty())) {
        throw SimError("--locked and --part are for the flash models");
    }
    // RowIndex throws for an unknown name; only that throw matters here, not the index it returns.
    for (const auto &[name, bytes] : config.dataLengths) {
        RowIndex(config.model, name);  // throws for a name the model does not have
    }
    for (const std::string &name : config.bootWithout) {
        RowIndex(config.model, name);
    }
}

std::string Headline(const ApplianceConfig &config) {
    // kKinds is indexed by the Model's integer value, so its three entries follow that order.
    static constexpr const char *kKinds[] = {"eight-partition flash", "six-partition flash (junior)", "USB boot"};
    const Release &r = config.release;
    return "simulated appliance " + config.dir + "\n  model: " + kKinds[static_cast<int>(config.model)] +
           ", unique \"" + config.unique + "\", hardware " + config.hwVersion + "\n  installed: QFM " +
           std::to_string(r.major) + "." + std::to_string(r.minor) + " build " + std::to_string(r.build) +
           (config.networkInstall ? " (network install: no /initrd)" : "") + "\n  eth0: " +
           std::to_string(config.eth0Speed) + " Mb/s, MTU " + std::to_string(config.eth0Mtu) + "\n";
}

}  // namespace

std::string BuildAppliance(const ApplianceConfig &given) {
    CheckConfig(given);
    // A copy is made because dir is replaced by the directory MakeOutputDir returns.
    ApplianceConfig config = given;
    config.dir = MakeOutputDir(given.dir);
    // Keep is reached only when every step has returned, so a throw before it skips Keep.
    BuildCleanup cleanup(config.dir);

    std::string summary = Headline(config);
    // The USB model gets a boot device; the other models get a flash.
    summary += config.model == Model::kUsb ? BuildBootDevice(config) : BuildFlash(config);
    WriteSettings(config);
    WriteKernelFiles(config);
    WriteNetworkFiles(config);
    MakeBaseDirectories(config);
    summary += BuildDisks(config);
    summary += BuildVolumes(config);
    InstallPrograms(config);
    if (config.keyring) {
        summary += InstallKeyring(config);
    }
    BuildOldConfiguration(config);
    // The model name is written once everything else has been built.
    WriteKeys(config.dir + kApplianceConf, {{"model", std::string(ModelName(config.model))}});
    summary += "  run: UPDATER_ROOT=" + config.dir + " updater ...\n";
    cleanup.Keep();
    return summary;
}

}  // namespace sim
