// The facts the updater takes from an appliance, read by its own readers
// through UPDATER_ROOT: model kind, settings files, the appliance's key tool
// and partition tool, the system device, the network link and the mount table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cinttypes>
#include <string>
#include <vector>

#include "platform/net.h"
#include "qlib/conf.h"
#include "qlib/file.h"
#include "qlib/list.h"
#include "sim_process.h"
#include "updater/facts.h"
#include "updater/staging.h"
#include "updater/version.h"

namespace {

using sim_test::Build;
using sim_test::Result;
using sim_test::RunShell;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;

// Builds "appliance DIR options…" as the builder's argument list.
std::vector<std::string> Args(const TempDir &dir, std::vector<std::string> options) {
    std::vector<std::string> args = {"appliance", dir.path()};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// A return of zero or less from the reader gives "(absent)", so a missing key can be told apart
// from any value read.
std::string KeyOf(const char *file, const char *key) {
    char value[256] = {};
    return QLIBCFileGetKeyValue(file, key, value, sizeof value, 0) > 0 ? value : "(absent)";
}

// stat follows symlinks, so a link to a directory also counts.
bool IsDirectory(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Each model option must give the expected USB-boot and junior answers. "--unique" and
// "--hw-version" can change the junior answer: "six" with QS110-a is not junior, while "eight"
// with QS410-j is.
TEST(ApplianceKind, IsWhatTheUpdatersTestsSee) {
    struct Case {
        std::vector<std::string> options;
        int usbBoot;
        int junior;
    };
    const std::vector<Case> cases = {
        {{"--model", "eight"}, 0, 0},
        {{"--model", "six"}, 0, 1},
        {{"--model", "usb"}, 1, 0},
        {{"--model", "six", "--unique", "quil_88f6180_qs110", "--hw-version", "QS110-j"}, 0, 1},
        {{"--model", "eight", "--hw-version", "QS410-j"}, 0, 1},
        {{"--model", "six", "--unique", "quil_88f6180_qs110", "--hw-version", "QS110-a"}, 0, 0},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::vector<std::string> options = c.options;
        // options[1] is the model name. Every model except "usb" also gets a flash size and an
        // erase size.
        if (c.options[1] != "usb") {
            options.insert(options.end(), {"--flash-size", "1M", "--erasesize", "8K"});
        }
        Build(Args(dir, options));
        ScopedEnv root("UPDATER_ROOT", dir.path());
        // The label is the model plus the last option when there are more, for example "eight
        // QS410-j".
        const std::string label = c.options[1] + (c.options.size() > 2 ? " " + c.options.back() : "");
        EXPECT_EQ(QUILIsUsbBoot(), c.usbBoot) << label;
        EXPECT_EQ(QUILIsJuniorModel(), c.junior) << label;
    }
}

// A single build carries release, model, disk, MTU and link-speed options. Each must come back
// through the reader the updater uses for it.
TEST(ApplianceSettings, CarryTheChosenReleaseAndModelKeys) {
    TempDir dir;
    Build(Args(dir, {"--model", "eight", "--flash-size", "1M", "--erasesize", "8K", "--version", "3.2", "--build",
                     "1234", "--buildphase", "5", "--unique", "quil_test_model", "--max-disks", "2", "--support-mtu",
                     "no", "--eth0-mtu", "9000", "--eth0-speed", "100"}));
    ScopedEnv root("UPDATER_ROOT", dir.path());

    VERSION_INFO installed{};
    int code = 0;
    // "/" names the appliance's root, which UPDATER_ROOT redirects into dir. A non-zero return
    // shows code in the failure.
    ASSERT_EQ(UPDTReadSystemVersion("/", &installed, &code), 0) << code;
    EXPECT_STREQ(installed.unique, "quil_test_model");
    EXPECT_EQ(installed.majorversion, 3);
    EXPECT_EQ(installed.minorversion, 2);
    EXPECT_EQ(installed.buildphase, 5);
    EXPECT_EQ(installed.buildnumber, 1234);
    EXPECT_EQ(QLIBCConfMaxDisksGet(), 2);
    EXPECT_EQ(KeyOf(QLIB_INFO_DEFAULTS_FILE, "supportMTU"), "no");
    EXPECT_EQ(KeyOf(QLIB_INFO_FILE, "eth0_mtu"), "9000");
    int speed = 0;
    EXPECT_TRUE(platform::LinkSpeed("eth0", &speed));
    EXPECT_EQ(speed, 100);
    // The MTU also lands in the network sysfs file, with a trailing newline.
    EXPECT_EQ(ReadFile(dir.Path("sys/class/net/eth0/mtu")), "9000\n");
}

// "--support-mtu none" leaves the key out of the defaults file. The check against "yes" still
// answers 1 with the key absent.
TEST(ApplianceSettings, SupportMtuNoneLeavesTheKeyOut) {
    TempDir dir;
    Build(Args(dir, {"--model", "usb", "--support-mtu", "none"}));
    ScopedEnv root("UPDATER_ROOT", dir.path());
    EXPECT_EQ(KeyOf(QLIB_INFO_DEFAULTS_FILE, "supportMTU"), "(absent)");
    EXPECT_EQ(QLIBCFileCheckKeyValue(QLIB_INFO_DEFAULTS_FILE, "supportMTU", "yes", 1), 1);
}

// The appliance's get_key_value answers the library's RAID question, and the
// system device follows from it.
TEST(ApplianceTools, RaidAnswerAndSystemDeviceFollowTheOption) {
    struct Case {
        const char *raid;
        int supportRaid;
        const char *device;
    };
    // "yes" must give /dev/md0 and "no" must give /dev/sda1. Both the shell tool and the library
    // have to agree on the answer.
    for (const Case &c : {Case{"yes", 1, "/dev/md0"}, Case{"no", 0, "/dev/sda1"}}) {
        TempDir dir;
        Build(Args(dir, {"--model", "usb", "--raid", c.raid, "--system-size", "64M"}));
        const Result value = RunShell(platform::ShellQuote(dir.Path("bin/get_key_value")) + " " +
                                      platform::ShellQuote(dir.Path("etc.defaults/quilinfo.conf")) + " supportraid");
        EXPECT_EQ(value.status, 0);
        EXPECT_EQ(value.out, std::string(c.raid) + "\n");

        ScopedEnv root("UPDATER_ROOT", dir.path());
        EXPECT_EQ(QLIBCConfSupportRaid(), c.supportRaid) << c.raid;
        char device[32] = {};
        ASSERT_EQ(QUILDiskSysDevicePathGet(device, sizeof device), 0);
        EXPECT_STREQ(device, c.device);
        // The device file, looked up under dir, is exactly 64 MiB: 64 << 20 = 67108864 bytes.
        EXPECT_EQ(sim_test::SizeOf(dir.path() + device), 64u << 20);
    }
}

// For a key that isn't there, the tool exits 1 and prints nothing.
TEST(ApplianceTools, GetKeyValueFailsSilentlyForAMissingKey) {
    TempDir dir;
    Build(Args(dir, {"--model", "usb"}));
    const Result missing = RunShell(platform::ShellQuote(dir.Path("bin/get_key_value")) + " " +
                                    platform::ShellQuote(dir.Path("etc.defaults/quilinfo.conf")) + " nosuchkey");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
}

// The RAID system device's size is what the system-partition check measures.
TEST(ApplianceTools, SystemSizeBoundsTheSystemPartitionCheck) {
    TempDir dir;
    Build(Args(dir, {"--model", "usb", "--system-size", "64M"}));
    ScopedEnv root("UPDATER_ROOT", dir.path());
    // The check passes at 64 MiB less 10240 KB, that is 65536 - 10240 = 55296 KB, and fails at
    // 55297.
    const int64_t roomKB = (64 << 10) - 10240;
    EXPECT_EQ(UPDTCheckSystemPartition(roomKB), 1);
    EXPECT_EQ(UPDTCheckSystemPartition(roomKB + 1), 0);
}

TEST(ApplianceTools, PartitionQueryAnswersFromTheTable) {
    TempDir dir;
    // The fields are number=start,sectors and an optional id. Partition 3 gives none and is
    // expected to report 0x83.
    Build(Args(dir, {"--model", "usb", "--raid", "no", "--partition", "1=63,530082,fd", "--partition",
                     "3=1333332,9000"}));
    ScopedEnv root("UPDATER_ROOT", dir.path());
    struct Case {
        int number;
        const char *disk;
        int64_t sectors;
        uint64_t start;
        unsigned id;
    };
    // "/dev/hda" and "hda" give the same answer. An absent partition gives -1, and its start and
    // id are not checked.
    const std::vector<Case> cases = {
        {1, "/dev/hda", 530082, 63, 0xfd},
        {1, "hda", 530082, 63, 0xfd},
        {3, "/dev/hda", 9000, 1333332, 0x83},
        {7, "/dev/hda", -1, 0, 0},
    };
    for (const Case &c : cases) {
        uint64_t start = 0;
        unsigned id = 0;
        EXPECT_EQ(RCPartitionConfigs(c.number, c.disk, &start, &id), c.sectors) << c.number << c.disk;
        if (c.sectors > 0) {
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(id, c.id);
        }
    }
    // The 530082-sector partition 1 counts as resizeable.
    EXPECT_EQ(UPDTIsSystemPartitionResizeable(530082), 1);
}

// initrd exists only without --network-install. tmp/lock and var/log exist either way.
TEST(ApplianceLayout, InitrdMarksAnInstalledSystem) {
    TempDir installed;
    TempDir network;
    Build(Args(installed, {"--model", "usb"}));
    Build(Args(network, {"--model", "usb", "--network-install"}));
    EXPECT_TRUE(IsDirectory(installed.Path("initrd")));
    EXPECT_FALSE(IsDirectory(network.Path("initrd")));
    for (const TempDir *dir : {&installed, &network}) {
        EXPECT_TRUE(IsDirectory(dir->Path("tmp/lock")));
        EXPECT_TRUE(IsDirectory(dir->Path("var/log")));
    }
}

// Lists the mount points under "/volume" that match mode. The enum takes the list by address, and
// the list read and freed afterwards is the one the pointer holds then.
std::vector<std::string> MountPoints(int mode) {
    QLIBSZLIST *list = QLIBCSzListAlloc(1024);
    const FS_PATH_FILTER filter{"/volume", mode};
    EXPECT_EQ(QUILFSPathEnum(&filter, &list), 0);
    std::vector<std::string> points;
    for (int i = 0; i < list->nItem; ++i) {
        points.emplace_back(QLIBCSzListGet(list, i));
    }
    QLIBCSzListFree(list);
    return points;
}

// The default /volume1 and the vfat share come back as read-write. The ",ro" volume comes back
// only as read-only, and it still reports free space.
TEST(ApplianceVolumes, MountTableListsEveryVolume) {
    TempDir dir;
    Build(Args(dir, {"--model", "usb", "--volume", "/volumeUSB1/usbshare,type=vfat", "--volume", "/volume2,ro"}));
    ScopedEnv root("UPDATER_ROOT", dir.path());
    EXPECT_EQ(MountPoints(kFsPathReadWrite), (std::vector<std::string>{"/volume1", "/volumeUSB1/usbshare"}));
    EXPECT_EQ(MountPoints(kFsPathReadOnly), (std::vector<std::string>{"/volume2"}));
    EXPECT_TRUE(IsDirectory(dir.Path("volumeUSB1/usbshare")));
    EXPECT_GT(QUILFSGetAvailSize("/volume2"), 0u);
}

// With the default volume left out, no mount point is listed and no volume1 directory is made.
TEST(ApplianceVolumes, DefaultVolumeCanBeLeftOut) {
    TempDir dir;
    Build(Args(dir, {"--model", "usb", "--no-default-volume"}));
    ScopedEnv root("UPDATER_ROOT", dir.path());
    EXPECT_TRUE(MountPoints(kFsPathAny).empty());
    EXPECT_FALSE(IsDirectory(dir.Path("volume1")));
}

// A tmpfs gives /volume1 the chosen free space. Mounting needs root; the
// builder runs in a mount namespace of its own so that nothing stays mounted.
TEST(ApplianceVolumes, VolumeSizeMountsATmpfsOfThatSize) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    TempDir dir;
    const std::string volume = platform::ShellQuote(dir.Path("volume1"));
    // unshare runs the builder in its own mount namespace, and stat -f runs in the same shell so
    // it sees the tmpfs. It prints available blocks (%a) and block size (%S).
    const Result result = RunShell("unshare --mount sh -c " +
                                   platform::ShellQuote(sim_test::SimctlCommand(Args(dir, {"--model", "usb",
                                                                                           "--volume-size", "8M"})) +
                                                        " >/dev/null && stat -f -c '%a %S' " + volume));
    ASSERT_EQ(result.status, 0) << result.err;
    uint64_t blocks = 0;
    uint64_t blockSize = 0;
    ASSERT_EQ(std::sscanf(result.out.c_str(), "%" SCNu64 " %" SCNu64, &blocks, &blockSize), 2) << result.out;
    // Free space is at most 8 MiB and more than 7 MiB, allowing for the filesystem's own use.
    EXPECT_LE(blocks * blockSize, 8u << 20);
    EXPECT_GT(blocks * blockSize, 7u << 20);
}

}  // namespace
