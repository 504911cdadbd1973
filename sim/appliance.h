// The simulated appliance builder: one directory that stands for an
// appliance's file system, for UPDATER_ROOT=DIR updater ...
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/bootfs.h"
#include "sim/geometry.h"
#include "sim/model.h"
#include "sim/options.h"

namespace sim {

// A mounted data volume, listed in DIR/proc/mounts.
struct VolumeSpec {
    std::string path;         // appliance path, "/volume1"
    uint64_t size = 0;        // a tmpfs of this size when running as root; 0: plain directory
    bool readOnly = false;    // listed with "ro" options
    std::string type = "ext4";
    std::string device;       // listed source
};

// One partition of the disks, as the sfdisk stub reports it.
struct DiskPartition {
    int number = 0;
    uint64_t start = 0;    // sectors
    uint64_t sectors = 0;
    std::string id = "83";  // hexadecimal
};

// What the system device (the disks' system partition) holds.
enum class DiskSystem {
    kNone,       // a sparse file without a file system: mounting it fails
    kBlank,      // an empty ext2 file system
    kInstalled,  // ext2 with etc.defaults/VERSION and quilinfo.conf
};

struct ApplianceConfig {
    std::string dir;
    Model model = Model::kEight;
    Release release;
    std::string unique;
    std::string hwVersion;
    bool supportRaid = true;
    std::string supportMtu = "yes";  // "" leaves the key out
    int maxDisks = 4;
    int eth0Speed = 1000;
    int eth0Mtu = 1500;
    bool networkInstall = false;
    std::vector<VolumeSpec> volumes;
    uint64_t systemSize = 2ULL << 30;
    DiskSystem diskSystem = DiskSystem::kNone;
    Release diskRelease;
    std::vector<DiskPartition> diskPartitions;
    // Flash models.
    GeometryOptions geometry;
    std::vector<std::pair<std::string, uint64_t>> dataLengths;  // NAME=BYTES
    bool flashLocked = false;
    // The USB-boot model.
    BootFs bootFs = BootFs::kExt2;
    uint64_t bootSize = 16ULL << 20;
    std::vector<std::string> bootWithout;
    // Configuration files left behind by an older release (0: none).
    int configBuild = 0;
    bool database = false;  // a database cluster with the services' databases
    bool shares = true;     // shares in smb.conf, and backups of them
    bool keyring = true;    // the update keyring: the development CA's certificate
};

// The options of "simctl appliance".
std::span<const OptionDef> ApplianceOptions();
ApplianceConfig ApplianceConfigFrom(const ParsedArgs &args);

// Builds the appliance; returns the summary to print.
std::string BuildAppliance(const ApplianceConfig &config);

// Pieces of the build (one source file each).
std::string BuildFlash(const ApplianceConfig &config);       // DIR/dev/mtdN, DIR/sim/mtd.conf
std::string BuildBootDevice(const ApplianceConfig &config);  // DIR/dev/quilboot2
std::string BuildDisks(const ApplianceConfig &config);       // system device, partition table
std::string BuildVolumes(const ApplianceConfig &config);     // volumes, DIR/proc/mounts
void InstallPrograms(const ApplianceConfig &config);         // get_key_value, sfdisk, cksum
void BuildOldConfiguration(const ApplianceConfig &config);   // --config BUILD, --database
std::string InstallKeyring(const ApplianceConfig &config);   // /etc.defaults/update-keyring.pem

// The image sizes of a USB-boot appliance's boot partition and of a USB-boot
// package, by image file name.
uint64_t DefaultBootImageLength(std::string_view file);

// The system device of the model: "/dev/md0" with RAID, else "/dev/sda1".
std::string SystemDevice(const ApplianceConfig &config);

// The key files of the sim directory.
inline constexpr const char *kApplianceConf = "/sim/appliance.conf";
inline constexpr const char *kPartitionTable = "/sim/partitions.conf";
// The certificates that update packages must be signed under.
inline constexpr const char *kUpdateKeyring = "/etc.defaults/update-keyring.pem";

}  // namespace sim
