// The facts about the appliance that the driver decides its course by.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "qlib/list.h"
#include "updater/facts.h"

namespace {

using driver_test::Appliance;
using driver_test::EnterPrivateNamespaces;
using driver_test::KeyValues;
using driver_test::ScopedTmpfs;
using testing::ElementsAreArray;

// QUILIsUsbBoot reads /proc/sys/kernel/quil_dyn_module as a number. Any nonzero value counts as
// USB boot ("2\n" gives 1), and a value with no trailing newline still counts. A missing file or
// text that is no number gives 0 and logs a message of its own.
TEST(UsbBoot, ByTheKernelFile) {
    struct Case {
        // With nullopt the file is never written, so the fresh appliance has no such file at all.
        std::optional<std::string> content;  // nullopt: no such file
        int usbBoot;
        const char *logged;
    };
    const Case cases[] = {
        {"0\n", 0, nullptr},
        {"2\n", 1, nullptr},
        {"1", 1, nullptr},
        {std::nullopt, 0, "failed to open /proc/sys/kernel/quil_dyn_module"},
        {"yes\n", 0, "fgets failed for SZF_SYS_HAS_DYN_MODULE"},
    };
    for (const Case &c : cases) {
        // Each case gets a fresh Appliance, so one case's file and log never leak into the next.
        Appliance app;
        if (c.content) {
            app.Write("/proc/sys/kernel/quil_dyn_module", *c.content);
        }
        EXPECT_EQ(QUILIsUsbBoot(), c.usbBoot) << c.content.value_or("(none)");
        // A successful read must log nothing, so the whole message log has to be empty.
        if (c.logged == nullptr) {
            EXPECT_EQ(app.Messages(), "");
        } else {
            EXPECT_TRUE(app.Logged(c.logged)) << app.Messages();
        }
    }
}

// QUILIsJuniorModel decides first by the "unique" key of /etc.defaults/quilinfo.conf. Names ending
// in "_junior" or starting with "sdkdebug" are junior, and "QUIL2_junior2" is not. For "QUILDS1"
// the hardware version file decides: "QU-j" and "-j" count, while "j", "QU-k" or no file do not.
// With no unique name the answer is 0, even when the hardware says "QU-j".
TEST(JuniorModel, ByNameOrHardwareVersion) {
    struct Case {
        std::optional<std::string> unique;
        std::optional<std::string> hwVersion;
        int junior;
    };
    const Case cases[] = {
        // Six characters or fewer: never junior, the hardware is not asked.
        {"abcdef", "QU-j\n", 0},
        {"_junior", std::nullopt, 1},
        {"QUIL2_junior", std::nullopt, 1},
        {"QUIL2_junior2", std::nullopt, 0},
        {"sdkdebug", std::nullopt, 1},
        {"sdkdebugQUIL", std::nullopt, 1},
        {"QUILDS1", "QU-j\n", 1},
        {"QUILDS1", "-j\n", 1},
        {"QUILDS1", "j\n", 0},
        {"QUILDS1", "QU-k\n", 0},
        {"QUILDS1", std::nullopt, 0},
        {std::nullopt, "QU-j\n", 0},
    };
    for (const Case &c : cases) {
        Appliance app;
        if (c.unique) {
            // KeyValues builds the conf text from key/value pairs; only the "unique" key is given
            // here.
            app.Write("/etc.defaults/quilinfo.conf", KeyValues({{"unique", *c.unique}}));
        }
        if (c.hwVersion) {
            app.Write("/proc/sys/kernel/quil_hw_version", *c.hwVersion);
        }
        EXPECT_EQ(QUILIsJuniorModel(), c.junior)
            << c.unique.value_or("(none)") << " / " << c.hwVersion.value_or("(none)");
    }
}

// QUILDiskSysDevicePathGet names the system device: /dev/md0 when the appliance supports RAID,
// /dev/sda1 when it does not.
TEST(SysDevicePath, RaidOrFirstDisk) {
    for (const bool raid : {true, false}) {
        Appliance app;
        app.SetSupportRaid(raid);
        // The buffer is zeroed first, so any byte the call leaves behind shows up as a mismatch.
        char path[32] = {};
        EXPECT_EQ(QUILDiskSysDevicePathGet(path, sizeof path), 0);
        EXPECT_STREQ(path, raid ? "/dev/md0" : "/dev/sda1");
    }
}

// A six-byte buffer holds five characters plus the terminator, so "/dev/sda1" comes back as
// "/dev/" and the call still returns 0: cutting the path is not a failure.
TEST(SysDevicePath, CutToTheBufferAndRefusedWithoutOne) {
    Appliance app;
    app.SetSupportRaid(false);
    char path[6] = {};
    EXPECT_EQ(QUILDiskSysDevicePathGet(path, sizeof path), 0);
    EXPECT_STREQ(path, "/dev/");

    // A null buffer and a zero length are each refused with -1 and logged, which is why the
    // message is counted twice.
    EXPECT_EQ(QUILDiskSysDevicePathGet(nullptr, 32), -1);
    EXPECT_EQ(QUILDiskSysDevicePathGet(path, 0), -1);
    EXPECT_EQ(app.CountLogged("out put szDevPath can not be NULL and path length can't be zero"), 2);
}

// QUILVolumePathParse accepts "/volume" followed by an optional kind tag (X, USB or SATA) and then
// a number. It returns 1 with number and kind written, or 0 for an unsupported path, which writes
// neither output and logs a debug line. Examples: "/volume" gives number 0, and "/volumeUSBstick"
// gives USB with number 0, yet "/volume1a" and "/volumeX3b" are refused.
TEST(VolumePath, KindsAndNumbers) {
    struct Case {
        const char *path;
        int result;
        int number;
        int kind;
    };
    // kUntouched is a value that neither output ever takes, so a row that must leave the outputs
    // alone cannot be confused with one that writes 0.
    constexpr int kUntouched = -7;
    const Case cases[] = {
        {"/volume1", 1, 1, kVolumeInternal},
        {"/volume12/share/dir", 1, 12, kVolumeInternal},
        {"/volume", 1, 0, kVolumeInternal},
        {"/volume1a", 0, kUntouched, kUntouched},
        {"/volumeX3", 1, 3, kVolumeX},
        {"/volumeX3b", 0, kUntouched, kUntouched},
        {"/volumeUSB2/usbshare", 1, 2, kVolumeUsb},
        {"/volumeUSBstick", 1, 0, kVolumeUsb},
        {"/volumeSATA1/satashare", 1, 1, kVolumeSata},
        {"/mnt/volume1", 0, kUntouched, kUntouched},
        // Numbers that do not fit an int (the first is 1 once cut to 32 bits).
        {"/volume4294967297", 0, kUntouched, kUntouched},
        {"/volumeUSB99999999999/usbshare", 0, kUntouched, kUntouched},
    };
    for (const Case &c : cases) {
        Appliance app;
        int number = kUntouched;
        int kind = kUntouched;
        EXPECT_EQ(QUILVolumePathParse(c.path, &number, &kind), c.result) << c.path;
        EXPECT_EQ(number, c.number) << c.path;
        EXPECT_EQ(kind, c.kind) << c.path;
        if (c.result == 0) {
            // The pattern is anchored at both ends, so the debug line must be the entire log and
            // nothing else may be logged.
            const std::string line = std::string("^debug: [^\n]*NOT supported volume path: ") + c.path + "\n$";
            EXPECT_THAT(app.Messages(), testing::ContainsRegex(line));
        } else {
            EXPECT_EQ(app.Messages(), "");
        }
    }
    int number = 0;
    // A null path or a null number pointer fails with -1; one variable serves both outputs because
    // neither is written.
    EXPECT_EQ(QUILVolumePathParse(nullptr, &number, &number), -1);
    EXPECT_EQ(QUILVolumePathParse("/volume1", nullptr, &number), -1);
}

// RCPartitionConfigs runs the partition tool for partition n of the disk and splits the first
// output line into device, start, end, size and id. It returns the size, stores the start and
// parses the id as hex. From the first line: 530082 is returned, start is 63, and "83" becomes
// 0x83. Tabs and runs of blanks separate fields alike.
TEST(PartitionQuery, FieldsOfTheFirstLine) {
    Appliance app;
    app.SetPartitionTool({
        {1, "/dev/hda1 63 530144 530082 83 Linux"},
        {3, "/dev/hda3\t1333332  9999999 8666668   fd  x"},
    });
    uint64_t start = 0;
    unsigned id = 0;
    EXPECT_EQ(RCPartitionConfigs(1, "/dev/hda", &start, &id), 530082);
    EXPECT_EQ(start, 63u);
    EXPECT_EQ(id, 0x83u);
    EXPECT_EQ(RCPartitionConfigs(3, "hda", &start, &id), 8666668);
    EXPECT_EQ(start, 1333332u);
    EXPECT_EQ(id, 0xFDu);
}

// The fake tool appends each call's arguments as one line to /tmp/sfdisk.args. Both spellings of
// the disk must yield the same "-N1" line under the appliance's /dev.
TEST(PartitionQuery, DiskWithOrWithoutDevPrefixRunsTheSameCommand) {
    Appliance app;
    app.SetPartitionTool({{1, "/dev/hda1 63 530144 530082 83 Linux"}});
    uint64_t start = 0;
    unsigned id = 0;
    RCPartitionConfigs(1, "/dev/hda", &start, &id);
    RCPartitionConfigs(1, "hda", &start, &id);
    const std::string calls = app.Read("/tmp/sfdisk.args");
    const std::string expected = "-l -uS -N1 " + app.Path("/dev/hda") + "\n";
    EXPECT_EQ(calls, expected + expected);
}

// A blank line, a line with no id field, or an id that ends the line with no blank after it yields
// -1.
TEST(PartitionQuery, LinesWithoutTheFieldsAnswerMinusOne) {
    const char *lines[] = {
        "",
        "/dev/hda1 63 530144 530082",
        "/dev/hda1 63 530144 530082 83",  // the id must be followed by a blank
    };
    for (const char *line : lines) {
        Appliance app;
        app.SetPartitionTool({{1, line}});
        uint64_t start = 0;
        unsigned id = 0;
        EXPECT_EQ(RCPartitionConfigs(1, "hda", &start, &id), -1) << "[" << line << "]";
    }
    Appliance app;
    app.SetPartitionTool({{1, "/dev/hda1 63 530144 530082 83 Linux"}});
    uint64_t start = 0;
    unsigned id = 0;
    // Only the partition 2 call reaches the tool: the args file holds that single line. Partition
    // 0 and a null disk are therefore refused before anything runs.
    EXPECT_EQ(RCPartitionConfigs(2, "hda", &start, &id), -1) << "no output";
    EXPECT_EQ(RCPartitionConfigs(0, "hda", &start, &id), -1);
    EXPECT_EQ(RCPartitionConfigs(1, nullptr, &start, &id), -1);
    EXPECT_EQ(app.Read("/tmp/sfdisk.args"), "-l -uS -N2 " + app.Path("/dev/hda") + "\n");
}

// Each numeric field must be a non-negative number that fits. 9223372036854775808 is 2^63, one
// past the int64 maximum, and "183" read as hex is 0x183, more than one byte. Each refused field
// is logged together with its whole line.
TEST(PartitionQuery, FieldsThatAreNoNumbersAnswerMinusOne) {
    const struct {
        const char *line;
        const char *field;
    } cases[] = {
        {"/dev/hda1 -1 530144 530082 83 Linux", "-1"},
        {"/dev/hda1 6x3 530144 530082 83 Linux", "6x3"},
        {"/dev/hda1 63 530144 9223372036854775808 83 Linux", "9223372036854775808"},
        {"/dev/hda1 63 530144 530082 183 Linux", "183"},  // an id is one byte
        {"/dev/hda1 63 530144 530082 8g Linux", "8g"},
    };
    for (const auto &c : cases) {
        Appliance app;
        app.SetPartitionTool({{1, c.line}});
        uint64_t start = 0;
        unsigned id = 0;
        EXPECT_EQ(RCPartitionConfigs(1, "hda", &start, &id), -1) << c.line;
        EXPECT_TRUE(app.Logged(std::string("bad partition field [") + c.field + "] in: " + c.line))
            << app.Messages();
    }
}

// Copies the list's nItem strings, in order, into a vector so gmock matchers can compare them.
std::vector<std::string> Items(const QLIBSZLIST *list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->nItem; ++i) {
        items.emplace_back(QLIBCSzListGet(list, i));
    }
    return items;
}

class FsEnumTest : public testing::Test {
protected:
    void SetUp() override {
        // The mount table mixes read-write and read-only mounts, volume and non-volume paths, and
        // an aufs overlay under /volume1.
        app_.SetMounts({
            "/dev/md0 / ext4 rw,noatime 0 0",
            "/dev/vg1 /volume1 ext4 rw,noatime 0 0",
            "none /volume1/@eaDir aufs rw 0 0",
            "/dev/sdq1 /volumeUSB1/usbshare vfat rw,relatime 0 0",
            "/dev/vg2 /volume2 ext4 ro,noatime 0 0",
            "/dev/sdr1 /mnt/extra ext3 rw 0 0",
        });
    }

    // Allocates a list, enumerates into it, copies the items out and frees the list; a nonzero
    // return fails the test through EXPECT_EQ.
    std::vector<std::string> Enumerate(const FS_PATH_FILTER *filter) {
        QLIBSZLIST *list = QLIBCSzListAlloc(1024);
        EXPECT_EQ(QUILFSPathEnum(filter, &list), 0);
        std::vector<std::string> items = Items(list);
        QLIBCSzListFree(list);
        return items;
    }

    Appliance app_;
};

// QUILFSPathEnum keeps mount points that start with the prefix and whose access matches the mode;
// a null prefix keeps every path. Results follow mount-table order. The aufs mount at
// /volume1/@eaDir appears in no case, not even with a null prefix.
TEST_F(FsEnumTest, ByPrefixAndAccess) {
    struct Case {
        const char *prefix;
        int mode;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {nullptr, kFsPathAny, {"/", "/volume1", "/volumeUSB1/usbshare", "/volume2", "/mnt/extra"}},
        {"/volume", kFsPathReadWrite, {"/volume1", "/volumeUSB1/usbshare"}},
        {"/volume", kFsPathReadOnly, {"/volume2"}},
        {"/volume", kFsPathReadWrite | kFsPathReadOnly, {"/volume1", "/volumeUSB1/usbshare", "/volume2"}},
        {"/volume", kFsPathAny, {"/volume1", "/volumeUSB1/usbshare", "/volume2"}},
        {"/nothing", kFsPathAny, {}},
    };
    for (const Case &c : cases) {
        const FS_PATH_FILTER filter{c.prefix, c.mode};
        EXPECT_THAT(Enumerate(&filter), ElementsAreArray(c.expected)) << (c.prefix ? c.prefix : "(none)") << c.mode;
    }
    // A null filter lists the same paths as a null prefix with kFsPathAny.
    EXPECT_THAT(Enumerate(nullptr), ElementsAreArray(cases[0].expected));
}

// The enumeration appends after the caller's existing items instead of clearing the list.
TEST_F(FsEnumTest, AppendsToTheCallersList) {
    QLIBSZLIST *list = QLIBCSzListAlloc(64);
    QLIBCSzListPush(&list, "first");
    const FS_PATH_FILTER filter{"/volume", kFsPathReadOnly};
    EXPECT_EQ(QUILFSPathEnum(&filter, &list), 0);
    EXPECT_THAT(Items(list), ElementsAreArray({"first", "/volume2"}));
    QLIBCSzListFree(list);
}

TEST_F(FsEnumTest, Failures) {
    // A null list pointer and a pointer to a null list both fail with -1, each logging "bad
    // parameter".
    EXPECT_EQ(QUILFSPathEnum(nullptr, nullptr), -1);
    QLIBSZLIST *none = nullptr;
    EXPECT_EQ(QUILFSPathEnum(nullptr, &none), -1);
    EXPECT_EQ(app_.CountLogged("bad parameter\n"), 2);

    // Without /proc/mounts the call fails with -1 and logs the errno text.
    app_.Remove("/proc/mounts");
    QLIBSZLIST *list = QLIBCSzListAlloc(1024);
    EXPECT_EQ(QUILFSPathEnum(nullptr, &list), -1);
    EXPECT_TRUE(app_.Logged("Failed to open /proc/mounts, errno=No such file or directory")) << app_.Messages();
    QLIBCSzListFree(list);
}

// Mounts of chosen kinds and sizes under the appliance, in a mount namespace
// of this process's own.
class FsInfoTest : public testing::Test {
protected:
    // Mounting needs a private mount namespace, which needs root; otherwise every test here is
    // skipped. The tmpfs at /volume1 is read back by the tests as 4096 * 1024 bytes.
    void SetUp() override {
        if (!EnterPrivateNamespaces()) {
            GTEST_SKIP() << "needs root for mount namespaces";
        }
        tmpfs_.emplace(app_.Path("/volume1"), 4096);
        ASSERT_TRUE(tmpfs_->mounted());
    }
    // The ramfs is detached only when a test mounted it, and this happens before the tmpfs is
    // released.
    void TearDown() override {
        if (ramfs_) {
            umount2(app_.Path("/volume3").c_str(), MNT_DETACH);
        }
        tmpfs_.reset();
    }

    Appliance app_;
    std::optional<ScopedTmpfs> tmpfs_;
    bool ramfs_ = false;
};

TEST_F(FsInfoTest, AvailableSizeOfTheApplianceMountPoint) {
    // Writing a 1 MiB file takes the available size from 4096 KiB down to 3072 KiB. A path with
    // nothing mounted, or a null path, gives 0. The null case logs the function name with a number
    // in parentheses, followed by "bad parameter".
    EXPECT_EQ(QUILFSGetAvailSize("/volume1"), 4096u * 1024u);
    app_.Write("/volume1/data", std::string(1024 * 1024, 'x'));
    EXPECT_EQ(QUILFSGetAvailSize("/volume1"), 3072u * 1024u);
    EXPECT_EQ(QUILFSGetAvailSize("/volume9"), 0u);
    EXPECT_EQ(QUILFSGetAvailSize(nullptr), 0u);
    EXPECT_TRUE(app_.Logged("QUILFSGetAvailSize(")) << app_.Messages();
    EXPECT_THAT(app_.Messages(), testing::ContainsRegex("QUILFSGetAvailSize\\([0-9]+\\)bad parameter"));
}

// FSInfoGet returns 1 and a new FS_INFO, which the caller frees with FSInfoFree. The size fields
// come from the mounted filesystem, and access is 1 for the rw mount and 2 for the ro one.
TEST_F(FsInfoTest, DescriptionOfAMountPoint) {
    app_.SetMounts({"/dev/vg1 /volume1 btrfs rw,noatime 0 0", "/dev/vg2 /volume2 ext4 ro 0 0"});
    app_.MakeDir("/volume2");
    FS_INFO *info = nullptr;
    ASSERT_EQ(FSInfoGet("/volume1", &info), 1);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->szPath, "/volume1");
    EXPECT_STREQ(info->szDevice, "/dev/vg1");
    EXPECT_EQ(info->ullAvail, 4096u * 1024u);
    EXPECT_EQ(info->ullTotal, 4096u * 1024u);
    EXPECT_EQ(info->access, 1);
    EXPECT_EQ(info->type, 2) << "kind by the kernel's magic: tmpfs";
    FSInfoFree(info);

    // The mount table's "ext4" decides the kind whatever the kernel says.
    info = nullptr;
    ASSERT_EQ(FSInfoGet("/volume2", &info), 1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->access, 2);
    EXPECT_EQ(info->type, 3);
    FSInfoFree(info);
}

// When the path is not a mount point, the call returns 0 and the caller's pointer is set to null
// rather than left as it was.
TEST_F(FsInfoTest, PathThatIsNotAMountPoint) {
    app_.SetMounts({"/dev/vg1 /volume1 ext4 rw 0 0"});
    FS_INFO untouched{};
    FS_INFO *info = &untouched;
    EXPECT_EQ(FSInfoGet("/volume1/share", &info), 0);
    EXPECT_EQ(info, nullptr);
}

TEST_F(FsInfoTest, AskedMountPointsThatAreLeftOut) {
    app_.MakeDir("/volume3");
    ASSERT_EQ(mount("ramfs", app_.Path("/volume3").c_str(), "ramfs", 0, nullptr), 0);
    // The flag is set right after the mount succeeds, so TearDown detaches it even if a later
    // assertion fails.
    ramfs_ = true;
    app_.SetMounts({
        "/dev/vg1 /volume1 xfs rw 0 0",
        "none /volume4 aufs rw 0 0",
        "/dev/vg9 /volume9 ext4 rw 0 0",  // its directory is missing
        "ramfs /volume3 ramfs rw 0 0",    // a kind outside the table
    });
    app_.MakeDir("/volume4");
    QLIBSZLIST *paths = QLIBCSzListAlloc(1024);
    for (const char *path : {"/volume3", "/volume1", "/volume4", "/volume9"}) {
        QLIBCSzListPush(&paths, path);
    }
    FS_INFO **infos = nullptr;
    // FSInfoGetAll returns an array with one slot per listed path, in list order, and null where a
    // path gets no description. Here that means the ramfs kind, the aufs overlay and the missing
    // /volume9, which also logs its statfs failure. The test frees every slot, then the array with
    // std::free.
    EXPECT_EQ(FSInfoGetAll(paths, &infos), 1);
    ASSERT_NE(infos, nullptr);
    EXPECT_EQ(infos[0], nullptr);
    ASSERT_NE(infos[1], nullptr);
    EXPECT_STREQ(infos[1]->szPath, "/volume1");
    EXPECT_EQ(infos[2], nullptr);
    EXPECT_EQ(infos[3], nullptr);
    EXPECT_TRUE(app_.Logged("Failed to statfs /volume9")) << app_.Messages();
    for (int i = 0; i < 4; ++i) {
        FSInfoFree(infos[i]);
    }
    std::free(infos);
    QLIBCSzListFree(paths);
}

// QUILSystemPatchFileGet lays out four names in fixed 64-byte slots, at offsets 0, 64, 128 and
// 192, and reports a count of 4.
TEST(SystemPatchFiles, FourNamesOfSixtyFourBytes) {
    Appliance app;
    char names[256];
    std::memset(names, '#', sizeof names);
    int count = 0;
    EXPECT_EQ(QUILSystemPatchFileGet(names, sizeof names, &count), 0);
    EXPECT_EQ(count, 4);
    EXPECT_STREQ(names, "zImage");
    EXPECT_STREQ(names + 64, "rd.bin");
    EXPECT_STREQ(names + 128, "updater");
    EXPECT_STREQ(names + 192, "VERSION");
}

TEST(SystemPatchFiles, CopyIsBoundedByTheBuffer) {
    Appliance app;
    char names[576];
    std::memset(names, '#', sizeof names);
    int count = 0;
    // A length of 3 copies exactly "zIm" and leaves byte 3 untouched, so the result is not
    // terminated; the count is still 4.
    EXPECT_EQ(QUILSystemPatchFileGet(names, 3, &count), 0);
    EXPECT_EQ(std::string(names, 4), "zIm#");
    EXPECT_EQ(count, 4);

    std::memset(names, '#', sizeof names);
    EXPECT_EQ(QUILSystemPatchFileGet(names, sizeof names, &count), 0);
    // With a 576-byte buffer only the 256 bytes of the four slots are written.
    EXPECT_EQ(names[256], '#') << "at most the list itself is copied";

    EXPECT_EQ(QUILSystemPatchFileGet(nullptr, 256, &count), -1);
    EXPECT_EQ(QUILSystemPatchFileGet(names, 0, &count), -1);
    EXPECT_EQ(app.CountLogged("parameter cannot be NULL"), 2);
}

class MtuTest : public testing::Test {
protected:
    // Both the recorded setting and the running MTU start at 9000, so any change made by a call
    // shows up.
    void SetUp() override {
        app_.Write("/etc/quilinfo.conf", KeyValues({{"hostname", "nas"}, {"eth0_mtu", "9000"}}));
        app_.Write("/sys/class/net/eth0/mtu", "9000\n");
    }
    std::string Mtu() const { return app_.Read("/sys/class/net/eth0/mtu"); }
    std::string Settings() const { return app_.Read("/etc/quilinfo.conf"); }

    Appliance app_;
};

// QUILNetSetMTUValue always records the new value in /etc/quilinfo.conf. It changes the running
// MTU only on a 1000 link; at 100 the running value stays at 9000.
TEST_F(MtuTest, SlowLinkKeepsItsMtuButTheSettingChanges) {
    app_.Write("/sys/class/net/eth0/speed", "100\n");
    EXPECT_EQ(QUILNetSetMTUValue("1500", "eth0"), 0);
    EXPECT_EQ(Mtu(), "9000\n");
    EXPECT_EQ(Settings(), KeyValues({{"hostname", "nas"}, {"eth0_mtu", "1500"}}));
}

TEST_F(MtuTest, GigabitLinkChangesTheRunningMtu) {
    app_.Write("/sys/class/net/eth0/speed", "1000\n");
    EXPECT_EQ(QUILNetSetMTUValue("1500", "eth0"), 0);
    EXPECT_EQ(Mtu(), "1500\n");
    EXPECT_EQ(Settings(), KeyValues({{"hostname", "nas"}, {"eth0_mtu", "1500"}}));
}

// When there is no speed file the call fails with -1 and leaves the running MTU alone, yet the
// setting has already changed.
TEST_F(MtuTest, UnknownLinkSpeedFailsButStillRecords) {
    EXPECT_EQ(QUILNetSetMTUValue("1500", "eth0"), -1);
    EXPECT_TRUE(app_.Logged("Can not get EthInfo(")) << app_.Messages();
    EXPECT_EQ(Mtu(), "9000\n");
    EXPECT_EQ(Settings(), KeyValues({{"hostname", "nas"}, {"eth0_mtu", "1500"}}));
}

// A value must be an entire decimal number from 68 to 65535. Anything else returns -1, is logged,
// and changes neither the running MTU nor the setting.
TEST_F(MtuTest, ValueThatIsNoMtuIsNeitherSetNorRecorded) {
    app_.Write("/sys/class/net/eth0/speed", "1000\n");
    // "4294968796" is 1500 once cut to 32 bits; "1500x" and "abc" are junk.
    for (const char *value : {"4294968796", "67", "65536", "-1500", "1500x", "abc", ""}) {
        EXPECT_EQ(QUILNetSetMTUValue(value, "eth0"), -1) << value;
        EXPECT_TRUE(app_.Logged(std::string("Bad MTU Value [") + value + "] of eth0")) << value << app_.Messages();
        EXPECT_EQ(Mtu(), "9000\n") << value;
        EXPECT_EQ(Settings(), KeyValues({{"hostname", "nas"}, {"eth0_mtu", "9000"}})) << value;
    }
    // The bounds themselves are MTUs (a slow link only records them).
    app_.Write("/sys/class/net/eth0/speed", "100\n");
    for (const char *value : {"68", "65535"}) {
        EXPECT_EQ(QUILNetSetMTUValue(value, "eth0"), 0) << value;
        EXPECT_EQ(Settings(), KeyValues({{"hostname", "nas"}, {"eth0_mtu", value}})) << value;
    }
}

// QUILNetConfSetMTUValue looks up the VLAN's parent in /proc/net/vlan/config (eth0.5 over eth0).
// It writes the value under both keys, updating eth0_mtu in place and adding eth0.5_mtu at the
// end.
TEST_F(MtuTest, VlanInterfaceRecordsItsParentToo) {
    app_.Write("/proc/net/vlan/config",
               "VLAN Dev name    | VLAN ID\n"
               "Name-Type: VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD\n"
               "eth0.5         | 5  | eth0\n");
    EXPECT_EQ(QUILNetConfSetMTUValue("1400", "eth0.5"), 0);
    EXPECT_EQ(Settings(), KeyValues({{"hostname", "nas"}, {"eth0_mtu", "1400"}, {"eth0.5_mtu", "1400"}}));
}

// The banner is exactly 19 characters, the four-digit year, 36 more characters and one trailing
// newline, with every other character printable.
TEST(Banner, OneLineAroundTheYear) {
    testing::internal::CaptureStdout();
    UPDTPrintBanner();
    const std::string banner = testing::internal::GetCapturedStdout();
    ASSERT_EQ(banner.size(), 19u + 4u + 36u + 1u) << banner;
    EXPECT_EQ(banner.substr(19, 4), "2012");
    EXPECT_EQ(banner.find('\n'), banner.size() - 1);
    for (const char c : banner.substr(0, banner.size() - 1)) {
        EXPECT_TRUE(std::isprint(static_cast<unsigned char>(c))) << banner;
    }
}

}  // namespace
