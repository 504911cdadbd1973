// The command line of "simctl appliance".
#include <algorithm>
#include <tuple>
#include <vector>

#include "sim/appliance.h"
#include "sim/errors.h"

namespace sim {

namespace {

// The options specific to this command. AllOptions appends the flash geometry options to them.
constexpr OptionDef kOwnOptions[] = {
    {"model", "eight|six|usb", "eight- or six-partition flash, or USB boot (required)"},
    {"version", "MAJOR.MINOR", "installed release (default 4.0)"},
    {"build", "N", "installed build number (default 2200)"},
    {"buildphase", "N", "installed build phase (default 0)"},
    {"seed", "N", "varies the image bytes of equal releases (default 0)"},
    {"unique", "TEXT", "model identity (default per model; the six-partition one ends in _junior)"},
    {"hw-version", "TEXT", "hardware version line (default per model; junior boards end in -j)"},
    {"raid", "yes|no", "supportraid: system partition /dev/md0 or /dev/sda1 (default yes)"},
    {"support-mtu", "yes|no|none", "supportMTU, none leaves the key out (default yes)"},
    {"max-disks", "N", "maxdisks (default 4)"},
    {"eth0-speed", "MBPS", "eth0 link speed (default 1000)"},
    {"eth0-mtu", "N", "eth0 MTU, also eth0_mtu in /etc/quilinfo.conf (default 1500)"},
    {"network-install", "", "no /initrd: the appliance runs the network installer"},
    {"volume-size", "SIZE", "mount a tmpfs of this size on /volume1 (root only)"},
    {"volume", "PATH[,size=N][,ro][,type=T][,device=D]", "another mounted volume, repeatable"},
    {"no-default-volume", "", "leave /volume1 out"},
    {"system-size", "SIZE", "size of the system device (default 2G)"},
    {"disk-system", "none|blank|installed", "what the system device holds (default none)"},
    {"disk-version", "MAJOR.MINOR", "release on the disks for --disk-system installed (default: installed)"},
    {"disk-build", "N", "build on the disks for --disk-system installed (default: installed)"},
    {"partition", "N=START,SECTORS[,ID]", "disk partition N in sectors for sfdisk, repeatable"},
    {"datalen", "NAME=BYTES", "data length of a partition or boot file, repeatable"},
    {"locked", "", "every erase block of the flash starts write-protected"},
    {"bootfs", "ext2|vfat", "file system of the boot partition (default ext2)"},
    {"boot-size", "SIZE", "size of the boot partition (default 16M)"},
    {"boot-without", "NAME", "leave a file off the boot partition, repeatable"},
    {"config", "BUILD", "configuration files as a release of that build leaves them (old forms)"},
    {"database", "", "a database cluster on the system partition with the services' databases"},
    {"no-shares", "", "with --config: no share at all (no share sections, empty share lists of the backups)"},
    {"no-keyring", "", "no /etc.defaults/update-keyring.pem (default: the development CA's certificate)"},
};

const std::vector<OptionDef> &AllOptions() {
    // Built once on first use and never changed afterwards. The span that ApplianceOptions returns
    // points into this vector and stays valid for the rest of the run.
    static const std::vector<OptionDef> all = WithGeometryOptions(kOwnOptions);
    return all;
}

// Only the exact lowercase words are accepted; "Yes" or "1" throws.
bool YesNo(const std::string &option, const std::string &value) {
    if (value == "yes") {
        return true;
    }
    if (value == "no") {
        return false;
    }
    throw SimError("--" + option + " takes yes or no");
}

std::string_view DefaultHwVersion(Model model) {
    switch (model) {
    case Model::kEight:
        return "QS410-a";
    case Model::kSix:
        return "QS110-j";
    case Model::kUsb:
        return "QS411-a";
    }
    // Reached only for a model value outside the three enumerators.
    return "";
}

// "PATH[,size=N][,ro][,type=T][,device=D]"
VolumeSpec ParseVolume(const std::string &text, size_t index) {
    VolumeSpec volume;
    size_t pos = 0;
    bool first = true;
    // Using <= lets the loop handle a final piece after a trailing comma. "/data,ro" gives "/data"
    // and then "ro", after which pos is 9, past the size of 8, and the loop ends. "/data," yields
    // an empty piece and throws. An empty text gives an empty path, which the check below rejects.
    while (pos <= text.size()) {
        // With no further comma, the piece runs to the end of the text.
        const size_t comma = std::min(text.find(',', pos), text.size());
        const std::string piece = text.substr(pos, comma - pos);
        pos = comma + 1;
        if (first) {
            volume.path = piece;
            first = false;
        } else if (piece == "ro") {
            volume.readOnly = true;
        } else if (piece.starts_with("size=")) {
            volume.size = ParseSize(piece.substr(5));
        } else if (piece.starts_with("type=")) {
            volume.type = piece.substr(5);
        } else if (piece.starts_with("device=")) {
            volume.device = piece.substr(7);
        } else {
            throw SimError("bad --volume part '" + piece + "'");
        }
    }
    // Each volume becomes a space-separated line of proc/mounts and a directory under DIR. Blanks
    // would break the mount line, and ".." could leave DIR.
    if (!volume.path.starts_with("/") || volume.path.find("..") != std::string::npos ||
        volume.path.find_first_of(" \t\n") != std::string::npos) {
        throw SimError("--volume needs an absolute appliance path without blanks or '..': " + volume.path);
    }
    // index is the number of volumes already listed. With the default /volume1 (md2), the first
    // --volume gets /dev/md3; with --no-default-volume it gets /dev/md2.
    if (volume.device.empty()) {
        volume.device = "/dev/md" + std::to_string(2 + index);
    }
    return volume;
}

std::vector<VolumeSpec> VolumesFrom(const ParsedArgs &args) {
    std::vector<VolumeSpec> volumes;
    if (!args.Has("no-default-volume")) {
        VolumeSpec volume1;
        volume1.path = "/volume1";
        volume1.device = "/dev/md2";
        if (args.Has("volume-size")) {
            volume1.size = ParseSize(args.Get("volume-size"));
        }
        volumes.push_back(volume1);
    } else if (args.Has("volume-size")) {
        throw SimError("--volume-size sizes /volume1, which --no-default-volume leaves out");
    }
    for (const std::string &text : args.All("volume")) {
        volumes.push_back(ParseVolume(text, volumes.size()));
    }
    return volumes;
}

// "N=START,SECTORS[,ID]"
DiskPartition ParseDiskPartition(const std::string &text) {
    const auto [number, rest] = ParseAssignment(text);
    DiskPartition part;
    part.number = static_cast<int>(ParseInt(number));
    const size_t comma = rest.find(',');
    // Both START and SECTORS are required, so a missing first comma throws. Partition numbers
    // start at 1.
    if (comma == std::string::npos || part.number < 1) {
        throw SimError("--partition takes N=START,SECTORS[,ID]: " + text);
    }
    const size_t comma2 = rest.find(',', comma + 1);
    part.start = static_cast<uint64_t>(ParseInt(rest.substr(0, comma)));
    // When there is no second comma, the count is huge and substr takes the rest. "4=100,200"
    // gives start 100, sectors 200 and the default id "83"; "4=100,200,fd" sets the id "fd".
    part.sectors = static_cast<uint64_t>(ParseInt(rest.substr(comma + 1, comma2 - comma - 1)));
    if (comma2 != std::string::npos) {
        part.id = rest.substr(comma2 + 1);
        // The id must be non-empty and made only of hexadecimal digits, because it is written into
        // the sfdisk stub's table as given.
        if (part.id.empty() || part.id.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            throw SimError("--partition: the id is a hexadecimal number: " + text);
        }
    }
    return part;
}

// A disk of 2.4 GB system, 2 GB swap and a data partition.
std::vector<DiskPartition> DiskPartitionsFrom(const ParsedArgs &args) {
    // Each partition starts where the previous one ends: 2048 + 4980736 = 4982784, and 4982784 +
    // 4194304 = 9177088. In 512-byte sectors the partitions hold about 2.4 GB, exactly 2 GiB and
    // 10 GiB.
    std::vector<DiskPartition> parts = {{1, 2048, 4980736, "83"}, {2, 4982784, 4194304, "82"},
                                        {3, 9177088, 20971520, "83"}};
    for (const std::string &text : args.All("partition")) {
        const DiskPartition part = ParseDiskPartition(text);
        // A --partition with an existing number replaces that partition in place; a new number is
        // appended. Defaults come first, then new partitions in command-line order, and of
        // repeated numbers the last one wins.
        const auto same = std::find_if(parts.begin(), parts.end(), [&](const auto &p) { return p.number == part.number; });
        if (same != parts.end()) {
            *same = part;
        } else {
            parts.push_back(part);
        }
    }
    return parts;
}

DiskSystem DiskSystemFrom(const std::string &text) {
    if (text == "none") {
        return DiskSystem::kNone;
    }
    if (text == "blank") {
        return DiskSystem::kBlank;
    }
    if (text == "installed") {
        return DiskSystem::kInstalled;
    }
    throw SimError("--disk-system takes none, blank or installed");
}

void ApplyDiskRelease(const ParsedArgs &args, ApplianceConfig &config) {
    // With no --disk-system, the system device is a sparse file without a file system.
    config.diskSystem = DiskSystemFrom(args.Get("disk-system", "none"));
    // The copy keeps the installed release's build phase and other fields; only major, minor and
    // build can be overridden below.
    config.diskRelease = config.release;
    if (args.Has("disk-version")) {
        std::tie(config.diskRelease.major, config.diskRelease.minor) = ParseVersion(args.Get("disk-version"));
    }
    if (args.Has("disk-build")) {
        config.diskRelease.build = static_cast<int>(ParseInt(args.Get("disk-build")));
    }
}

}  // namespace

std::span<const OptionDef> ApplianceOptions() { return AllOptions(); }

ApplianceConfig ApplianceConfigFrom(const ParsedArgs &args) {
    CheckBuilderArgs(args, "appliance");
    ApplianceConfig config;
    config.dir = args.positional.front();
    // The model is parsed first because the unique and hw-version defaults depend on it.
    config.model = ParseModel(args.Get("model"));
    // config.release must be set before ApplyDiskRelease, which copies it.
    config.release = ReleaseFrom(args, "2200");
    config.unique = args.Get("unique", DefaultUnique(config.model));
    config.hwVersion = args.Get("hw-version", DefaultHwVersion(config.model));
    config.supportRaid = YesNo("raid", args.Get("raid", "yes"));
    config.supportMtu = args.Get("support-mtu", "yes");
    // "none" becomes the empty string, which leaves the supportMTU key out.
    if (config.supportMtu == "none") {
        config.supportMtu.clear();
    }
    config.maxDisks = static_cast<int>(ParseInt(args.Get("max-disks", "4")));
    config.eth0Speed = static_cast<int>(ParseInt(args.Get("eth0-speed", "1000")));
    config.eth0Mtu = static_cast<int>(ParseInt(args.Get("eth0-mtu", "1500")));
    config.networkInstall = args.Has("network-install");
    config.volumes = VolumesFrom(args);
    config.systemSize = ParseSize(args.Get("system-size", "2G"));
    ApplyDiskRelease(args, config);
    config.diskPartitions = DiskPartitionsFrom(args);
    config.geometry = GeometryOptionsFrom(args);
    config.dataLengths = SizeAssignments(args, "datalen");
    config.flashLocked = args.Has("locked");
    config.bootFs = ParseBootFs(args.Get("bootfs", "ext2"));
    config.bootSize = ParseSize(args.Get("boot-size", "16M"));
    config.bootWithout = args.All("boot-without");
    // 0, the default, means no configuration files from an older release.
    config.configBuild = static_cast<int>(ParseInt(args.Get("config", "0")));
    config.database = args.Has("database");
    // Shares and the keyring are on unless their --no- options are given.
    config.shares = !args.Has("no-shares");
    config.keyring = !args.Has("no-keyring");
    return config;
}

}  // namespace sim
