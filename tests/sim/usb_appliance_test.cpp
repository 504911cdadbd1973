// USB-boot appliances: a real file system image at /dev/quilboot2 whose files
// verify against their checksum list with the updater's own verifier (run
// through UPDATER_ROOT, so with the appliance's cksum), and the system device
// that the check mode mounts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qlib/file.h"
#include "sim_process.h"
#include "updater/flash/checksum_list.h"
#include "updater/flash/flash.h"

namespace {

using sim_test::Build;
using sim_test::Result;
using sim_test::RunShell;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;

std::string Quote(const std::string &text) { return platform::ShellQuote(text); }

// The ext2 superblock starts at byte 1024 and keeps its magic 0xEF53 at offset 56, stored
// little-endian, so bytes 1080 and 1081 must read 0x53 then 0xEF; an image shorter than 1082 bytes
// fails the size check first.
bool HasExt2Magic(const std::string &image) {
    const std::string head = ReadFile(image).substr(0, 1082);
    return head.size() == 1082 && static_cast<uint8_t>(head[1080]) == 0x53 && static_cast<uint8_t>(head[1081]) == 0xEF;
}

// Copies the files of an ext2 image's root into `target` with debugfs.
void CopyOutExt2(const std::string &image, const std::string &target) {
    // The whole "rdump / target" request is quoted as one word so that debugfs gets it as the
    // single argument of -R.
    const Result result = RunShell("mkdir -p " + Quote(target) + " && debugfs -R " + Quote("rdump / " + target) +
                                   " " + Quote(image));
    ASSERT_EQ(result.status, 0) << result.err;
}

// Takes the third whitespace-separated field of each line, in file order: "abc 123 zImage" gives
// "zImage", while blank lines, lines starting with '#' and lines with fewer than three fields add
// nothing.
std::vector<std::string> ListedNames(const std::string &list) {
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < list.size()) {
        const size_t end = list.find('\n', pos);
        const std::string line = list.substr(pos, end - pos);
        // On a last line without a newline, end is npos, so substr takes the rest and pos jumps to
        // the end, which ends the loop.
        pos = end == std::string::npos ? list.size() : end + 1;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        char name[256] = {};
        // The two %*s skip the first fields without storing them, and %255s leaves room for the
        // terminator in the 256-byte buffer.
        if (std::sscanf(line.c_str(), "%*s %*s %255s", name) == 1) {
            names.emplace_back(name);
        }
    }
    return names;
}

TEST(UsbAppliance, BootPartitionIsAnExt2ImageThatVerifies) {
    TempDir dir;
    Build({"appliance", dir.path(), "--model", "usb", "--datalen", "zImage=100000", "--boot-size", "8M"});
    const std::string image = dir.Path("dev/quilboot2");
    // An --boot-size of 8M means 8 << 20 = 8388608 bytes.
    EXPECT_EQ(sim_test::SizeOf(image), 8u << 20);
    ASSERT_TRUE(HasExt2Magic(image));
    CopyOutExt2(image, dir.Path("tmp/bootcopy"));

    EXPECT_EQ(sim_test::SizeOf(dir.Path("tmp/bootcopy/zImage")), 100000u);
    const std::string list = ReadFile(dir.Path("tmp/bootcopy/checksum.quil"));
    EXPECT_EQ(ListedNames(list), (std::vector<std::string>{"zImage", "rd.bin", "vendor"}));
    EXPECT_TRUE(ReadFile(dir.Path("tmp/bootcopy/rd.bin")).starts_with("QFMSIM rd.bin "));

    // The verifier is given the appliance path "/tmp/bootcopy", which names dir's tmp/bootcopy
    // only while UPDATER_ROOT points at dir.
    ScopedEnv root("UPDATER_ROOT", dir.path());
    EXPECT_EQ(QUILChecksumVerifyDir("/tmp/bootcopy"), 0);
    EXPECT_EQ(ReadFile(dir.Path("proc/sys/kernel/quil_install_flag")), "0\n");
}

TEST(UsbAppliance, BootFileCanBeLeftOut) {
    TempDir dir;
    Build({"appliance", dir.path(), "--model", "usb", "--boot-without", "vendor"});
    CopyOutExt2(dir.Path("dev/quilboot2"), dir.Path("tmp/bootcopy"));
    // The file left out with --boot-without must be absent from the image and from the checksum
    // list checked below.
    EXPECT_FALSE(access(dir.Path("tmp/bootcopy/vendor").c_str(), F_OK) == 0);
    EXPECT_EQ(ListedNames(ReadFile(dir.Path("tmp/bootcopy/checksum.quil"))),
              (std::vector<std::string>{"zImage", "rd.bin"}));
    ScopedEnv root("UPDATER_ROOT", dir.path());
    EXPECT_EQ(QUILChecksumVerifyDir("/tmp/bootcopy"), 0);
}

TEST(UsbAppliance, VfatBootPartitionVerifies) {
    // Without mcopy the vfat image cannot be read, so the test is skipped rather than failed.
    if (RunShell("command -v mcopy").status != 0) {
        GTEST_SKIP() << "mtools is not installed";
    }
    TempDir dir;
    Build({"appliance", dir.path(), "--model", "usb", "--bootfs", "vfat"});
    const std::string image = dir.Path("dev/quilboot2");
    EXPECT_FALSE(HasExt2Magic(image));
    const std::string target = dir.Path("tmp/bootcopy");
    const Result copy = RunShell("mkdir -p " + Quote(target) + " && MTOOLS_SKIP_CHECK=1 mcopy -i " + Quote(image) +
                                 " '::/*' " + Quote(target));
    ASSERT_EQ(copy.status, 0) << copy.err;
    ScopedEnv root("UPDATER_ROOT", dir.path());
    EXPECT_EQ(QUILChecksumVerifyDir("/tmp/bootcopy"), 0);
}

// What the check mode finds when it mounts the system device.
TEST(DiskSystem, SystemDeviceHoldsTheChosenSystem) {
    struct Case {
        const char *kind;
        bool fileSystem;
        const char *build;  // nullptr: no version file
    };
    const std::vector<Case> cases = {
        {"none", false, nullptr},
        {"blank", true, nullptr},
        {"installed", true, "2100"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        // Every case passes --disk-build 2100, but only "installed" is expected to carry a version
        // file with that build number.
        Build({"appliance", dir.path(), "--model", "usb", "--system-size", "64M", "--disk-system", c.kind,
               "--disk-build", "2100"});
        const std::string device = dir.Path("dev/md0");
        EXPECT_EQ(HasExt2Magic(device), c.fileSystem) << c.kind;
        // "none" leaves the device without a file system, so there is nothing to read from it.
        if (!c.fileSystem) {
            continue;
        }
        const std::string copy = dir.Path("tmp/VERSION");
        // The exit status is not checked: for "blank" the lookup below is expected to find no
        // buildnumber, returning less than 1.
        RunShell("debugfs -R " + Quote("dump /etc.defaults/VERSION " + copy) + " " + Quote(device));
        char build[16] = {};
        const int found = QLIBCFileGetKeyValue(copy.c_str(), "buildnumber", build, sizeof build, 0);
        if (c.build == nullptr) {
            EXPECT_LT(found, 1) << c.kind;
        } else {
            EXPECT_STREQ(build, c.build) << c.kind;
        }
    }
}

}  // namespace
