// The disks as the updater sees them: the system device (a regular file whose
// size is the device's size, optionally a real ext2 file system holding an
// installed system) and the partition table that the sfdisk stub reports.
#include "sim/appliance.h"
#include "sim/errors.h"
#include "sim/files.h"
#include "sim/kv.h"
#include "sim/scratch_dir.h"

namespace sim {

namespace {

// The system partition's files that the check mode reads under /tmpRoot.
void StageInstalledSystem(const ApplianceConfig &config, const ScratchDir &staging) {
    // The release comes from diskRelease, which ApplianceConfigFrom copies from the installed
    // release and then overrides with --disk-version and --disk-build. By default the disks
    // therefore claim the same release as the flash or boot device.
    const Release &r = config.diskRelease;
    WriteKeys(staging.Path("etc.defaults/VERSION"), {{"majorversion", std::to_string(r.major)},
                                                     {"minorversion", std::to_string(r.minor)},
                                                     {"buildphase", std::to_string(r.buildphase)},
                                                     {"buildnumber", std::to_string(r.build)}});
    // quilinfo.conf gets only the unique key, with the same model identity as the rest of the
    // appliance.
    WriteKeys(staging.Path("etc.defaults/quilinfo.conf"), {{"unique", config.unique}});
}

void MakeSystemFileSystem(const std::string &device, const ScratchDir &staging) {
    // An empty path means no mkfs.ext2 was found. The build stops here instead of leaving a device
    // without the file system that --disk-system asked for.
    const std::string mkfs = FindProgram("mkfs.ext2");
    if (mkfs.empty()) {
        throw SimError("mkfs.ext2 is missing (Debian package e2fsprogs)");
    }
    // The file system gets no reserved blocks (-m 0), 2048 inodes and the label "system". It is
    // filled from the staging directory (-d), so for kBlank the directory is empty and so is the
    // file system. -F lets mkfs format a regular file.
    if (Run({mkfs, "-q", "-F", "-m", "0", "-N", "2048", "-L", "system", "-d", staging.path(), device}, {}, true) !=
        0) {
        throw SimError("mkfs.ext2 failed on " + device);
    }
}

std::string DescribeSystem(DiskSystem system, const Release &r) {
    switch (system) {
    case DiskSystem::kNone:
        return "no file system";
    case DiskSystem::kBlank:
        return "empty ext2";
    case DiskSystem::kInstalled:
        // Only major, minor and build appear in the summary; the build phase written to VERSION is
        // not shown.
        return "ext2 holding QFM " + std::to_string(r.major) + "." + std::to_string(r.minor) + " build " +
               std::to_string(r.build);
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

void WritePartitionTable(const ApplianceConfig &config) {
    // One line per partition, in config order. For example, the default first partition becomes "1
    // 2048 4980736 83".
    std::string table = "# Disk partitions for the sfdisk stub: N START SECTORS ID (sectors of 512 bytes)\n";
    for (const DiskPartition &part : config.diskPartitions) {
        table += std::to_string(part.number) + " " + std::to_string(part.start) + " " + std::to_string(part.sectors) +
                 " " + part.id + "\n";
    }
    WriteFile(config.dir + kPartitionTable, table);
}

}  // namespace

std::string SystemDevice(const ApplianceConfig &config) { return config.supportRaid ? "/dev/md0" : "/dev/sda1"; }

std::string BuildDisks(const ApplianceConfig &config) {
    // A host path under DIR. For example, DIR /tmp/app with RAID gives /tmp/app/dev/md0.
    const std::string device = config.dir + SystemDevice(config);
    // The sparse file is created before mkfs, which formats the existing file at its full size.
    MakeSparseFile(device, config.systemSize);
    if (config.diskSystem != DiskSystem::kNone) {
        // The staging directory exists only while a file system is being made; for kBlank it stays
        // empty.
        const ScratchDir staging;
        if (config.diskSystem == DiskSystem::kInstalled) {
            StageInstalledSystem(config, staging);
        }
        MakeSystemFileSystem(device, staging);
    }
    WritePartitionTable(config);
    // substr(1) drops the leading slash, so the summary shows the path relative to DIR:
    // "sim/partitions.conf".
    return "  system device: " + SystemDevice(config) + ", " + std::to_string(config.systemSize) + " bytes, " +
           DescribeSystem(config.diskSystem, config.diskRelease) + "\n  disk partitions: " + std::string(kPartitionTable).substr(1) +
           " (" + std::to_string(config.diskPartitions.size()) + " partitions)\n";
}

}  // namespace sim
