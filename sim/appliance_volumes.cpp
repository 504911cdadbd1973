// Data volumes and the mount table: each volume is a directory of the
// appliance, a tmpfs of a chosen size when the builder runs as root, and a
// line of DIR/proc/mounts.
#include <sys/mount.h>
#include <unistd.h>

#include "sim/appliance.h"
#include "sim/errors.h"
#include "sim/files.h"

namespace sim {

namespace {

// The mounts of the appliance's system that are no data volumes: the root is
// the system partition, or the installer's ramdisk in a network install.
std::string SystemMounts(const ApplianceConfig &config) {
    const std::string root = config.networkInstall ? "/dev/ram0 / ext2" : SystemDevice(config) + " / ext4";
    return root + " rw,relatime 0 0\n"
                  "proc /proc proc rw,relatime 0 0\n"
                  "sysfs /sys sysfs rw,relatime 0 0\n";
}

std::string MountLine(const VolumeSpec &volume) {
    return volume.device + " " + volume.path + " " + volume.type + " " + (volume.readOnly ? "ro" : "rw") +
           ",relatime 0 0\n";
}

// Mounts a tmpfs of the volume's size; returns what the volume became.
std::string MountTmpfs(const std::string &target, const VolumeSpec &volume) {
    if (geteuid() != 0) {
        return "plain directory (a tmpfs of " + std::to_string(volume.size) + " bytes needs root)";
    }
    const std::string options = "size=" + std::to_string(volume.size) + ",mode=0755";
    if (mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        ThrowErrno("cannot mount a tmpfs on " + target);
    }
    return "tmpfs of " + std::to_string(volume.size) + " bytes";
}

}  // namespace

std::string BuildVolumes(const ApplianceConfig &config) {
    std::string mounts = SystemMounts(config);
    std::string summary;
    for (const VolumeSpec &volume : config.volumes) {
        const std::string target = config.dir + volume.path;
        MakeDirs(target);
        const std::string kind = volume.size != 0 ? MountTmpfs(target, volume) : "plain directory";
        summary += "  volume: " + volume.path + " (" + volume.type + (volume.readOnly ? ", ro" : ", rw") + "), " +
                   kind + "\n";
        mounts += MountLine(volume);
    }
    WriteFile(config.dir + "/proc/mounts", mounts);
    return summary;
}

}  // namespace sim
