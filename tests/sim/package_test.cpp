// Update packages as the updater reads them: the VERSION record, the system
// archive, the images of each model with their FIS directory or checksum
// list, and the options that shape a package for a test scenario.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "sim_process.h"
#include "updater/flash/flash.h"
#include "updater/version.h"

namespace {

using sim_test::Build;
using sim_test::LoadLe32;
using sim_test::Result;
using sim_test::RunShell;
using sim_test::SizeOf;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;

using sim_test::Exists;
using sim_test::Quote;

// Rounds up to whole KiB: 0 gives 0, 1024 gives 1, 1025 gives 2.
uint64_t KilobytesUp(uint64_t bytes) { return (bytes + 1023) / 1024; }

// The fields of one 256-byte directory record that the tests compare.
struct Entry {
    std::string name;
    uint32_t start;
    uint32_t size;
    uint32_t datalen;
};

// The entries of a FIS directory image, up to its end marker.
std::vector<Entry> DecodeDirectory(const std::string &bytes) {
    std::vector<Entry> entries;
    // Each record is 256 bytes. The name takes up to 16 bytes at offset 0, cut at the first NUL.
    // Start, size and datalen are little-endian 32-bit words at offsets 16, 24 and 32. Decoding
    // stops at a record whose first byte is 0xFF or when fewer than 256 bytes remain, so a
    // 2048-byte image of eight records without a marker gives eight entries.
    for (size_t pos = 0; pos + 256 <= bytes.size() && static_cast<uint8_t>(bytes[pos]) != 0xFF; pos += 256) {
        entries.push_back({std::string(bytes.c_str() + pos, strnlen(bytes.c_str() + pos, 16)), LoadLe32(bytes, pos + 16),
                           LoadLe32(bytes, pos + 24), LoadLe32(bytes, pos + 32)});
    }
    return entries;
}

// Returns the first match or nullptr. The pointer is into `entries` and stays valid only while
// that vector is unchanged.
const Entry *FindEntry(const std::vector<Entry> &entries, const std::string &name) {
    for (const Entry &entry : entries) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

TEST(PackageVersion, ReadsBackWithTheChosenValues) {
    TempDir dir;
    // Every VERSION field comes from an option. For example, `--version 4.1` reads back as major
    // 4, minor 1 and QFMVersion 401.
    Build({"package", dir.path(), "--model", "eight", "--version", "4.1", "--build", "2301", "--buildphase", "3",
           "--unique", "quil_test_model", "--extract-size", "5000", "--package-size", "700"});
    VERSION_INFO update{};
    int code = 0;
    // `code` receives the reader's error code and is printed when reading fails.
    ASSERT_EQ(UPDTReadPatchVersion(dir.path().c_str(), &update, &code), 0) << code;
    EXPECT_STREQ(update.unique, "quil_test_model");
    EXPECT_EQ(update.majorversion, 4);
    EXPECT_EQ(update.minorversion, 1);
    EXPECT_EQ(update.QFMVersion, 401);
    EXPECT_EQ(update.buildphase, 3);
    EXPECT_EQ(update.buildnumber, 2301);
    EXPECT_EQ(update.extractsize, 5000);
    EXPECT_EQ(update.packageextractsize, 700);
}

// By default the sizes are those of the archive unpacked and of what staging
// puts on the volume.
TEST(PackageVersion, SizesDefaultToTheArchiveAndPackages) {
    TempDir dir;
    // Without explicit sizes, extractsize is the unpacked archive and packageextractsize is the
    // compressed archive plus every file in packages. Both are rounded up with `KilobytesUp`.
    Build({"package", dir.path(), "--model", "usb", "--archive-size", "300K"});
    const Result unpacked = RunShell("xz -dc " + Quote(dir.Path("hda1.tgz")) + " | wc -c");
    ASSERT_EQ(unpacked.status, 0);
    const Result packages = RunShell("cat " + Quote(dir.Path("packages")) + "/* | wc -c");
    VERSION_INFO update{};
    int code = 0;
    ASSERT_EQ(UPDTReadPatchVersion(dir.path().c_str(), &update, &code), 0) << code;
    EXPECT_EQ(static_cast<uint64_t>(update.extractsize), KilobytesUp(std::stoull(unpacked.out)));
    EXPECT_EQ(static_cast<uint64_t>(update.packageextractsize),
              KilobytesUp(SizeOf(dir.Path("hda1.tgz")) + std::stoull(packages.out)));
}

TEST(PackageArchive, IsAnXzTarOfTheChosenBulk) {
    TempDir dir;
    Build({"package", dir.path(), "--model", "eight", "--archive-size", "1M"});
    const std::string archive = Quote(dir.Path("hda1.tgz"));
    EXPECT_EQ(RunShell("xz -t " + archive).status, 0);
    const Result listing = RunShell("xz -dc " + archive + " | tar -tf -");
    ASSERT_EQ(listing.status, 0) << listing.err;
    EXPECT_NE(listing.out.find("etc.defaults/VERSION"), std::string::npos) << listing.out;
    // The compressed archive stays at least the requested 1 MiB.
    EXPECT_GE(SizeOf(dir.Path("hda1.tgz")), 1u << 20);  // the payload does not compress
    EXPECT_TRUE(Exists(dir.Path("packages")));
}

// Every image of the model's layout is there; a flash package's FIS directory
// image holds the new images' lengths.
TEST(PackageImages, FlashPackagesCarryTheLayoutAndItsDirectory) {
    for (const FLASH_LAYOUT *layout : {&kLayoutEightPartitions, &kLayoutSixPartitions}) {
        // The model name is chosen by which layout table is being checked.
        const char *model = layout == &kLayoutEightPartitions ? "eight" : "six";
        TempDir dir;
        Build({"package", dir.path(), "--model", model});
        const std::vector<Entry> entries = DecodeDirectory(ReadFile(dir.Path("FIS Directory")));
        ASSERT_EQ(static_cast<int>(entries.size()), layout->count) << model;
        for (int i = 0; i < layout->count; ++i) {
            const std::string file = dir.Path(layout->rows[i].file);
            ASSERT_TRUE(Exists(file)) << file;
            EXPECT_EQ(entries[i].name, layout->rows[i].name);
            // Each directory record's datalen is the size of its image file, so the directory
            // describes the new images, not the flash.
            EXPECT_EQ(entries[i].datalen, SizeOf(file)) << file;
            EXPECT_LE(entries[i].datalen, entries[i].size) << file;
        }
    }
}

// A USB-boot package verifies against its checksum list with the updater's
// verifier (on an appliance, with the appliance's cksum).
TEST(PackageImages, UsbPackageVerifiesAgainstItsChecksumList) {
    TempDir dir;
    // The package is built inside the appliance's volume1, so under UPDATER_ROOT the verifier
    // finds it at /volume1/upd@te.
    Build({"appliance", dir.path(), "--model", "usb"});
    const std::string update = dir.Path("volume1/upd@te");
    // `--size` fixes one image's length exactly, checked as 4000 bytes next.
    Build({"package", update, "--model", "usb", "--size", "vendor=4000"});
    EXPECT_EQ(SizeOf(update + "/vendor"), 4000u);
    for (const char *file : {"zImage", "rd.bin", "vendor", "checksum.quil"}) {
        EXPECT_TRUE(Exists(update + "/" + file)) << file;
    }
    ScopedEnv root("UPDATER_ROOT", dir.path());
    EXPECT_EQ(QUILChecksumVerifyDir("/volume1/upd@te"), 0);
}

// Made for an appliance, the package keeps that appliance's places and the
// data lengths of the partitions it leaves alone.
TEST(PackageImages, LeftOutImagesKeepTheAppliancesDataLength) {
    TempDir appliance;
    TempDir dir;
    // The appliance's vendor data is set to 777 bytes so the package can be checked for keeping
    // that length.
    Build({"appliance", appliance.path(), "--model", "eight", "--flash-size", "1M", "--erasesize", "8K", "--datalen",
           "vendor=777"});
    Build({"package", dir.path(), "--model", "eight", "--appliance", appliance.path(), "--without", "vendor",
           "--without", "hda1.tgz", "--without", "packages"});
    EXPECT_FALSE(Exists(dir.Path("vendor")));
    EXPECT_FALSE(Exists(dir.Path("hda1.tgz")));
    EXPECT_FALSE(Exists(dir.Path("packages")));
    EXPECT_TRUE(Exists(dir.Path("VERSION")));

    // Starts and sizes are compared with the appliance's own directory in dev/mtd7.
    const std::vector<Entry> planned = DecodeDirectory(ReadFile(appliance.Path("dev/mtd7")));
    const std::vector<Entry> shipped = DecodeDirectory(ReadFile(dir.Path("FIS Directory")));
    ASSERT_EQ(shipped.size(), planned.size());
    for (size_t i = 0; i < planned.size(); ++i) {
        EXPECT_EQ(shipped[i].start, planned[i].start) << planned[i].name;
        EXPECT_EQ(shipped[i].size, planned[i].size) << planned[i].name;
    }
    ASSERT_NE(FindEntry(shipped, "vendor"), nullptr);
    // Vendor is left out of the package, so its record keeps the appliance's 777 rather than a new
    // image length.
    EXPECT_EQ(FindEntry(shipped, "vendor")->datalen, 777u);
}

TEST(PackageImages, GrowMakesAnImageLongerThanItsPartition) {
    TempDir appliance;
    TempDir dir;
    Build({"appliance", appliance.path(), "--model", "eight", "--flash-size", "1M", "--erasesize", "8K"});
    // `--grow` lengthens an image beyond its partition, either in erase blocks (3 * 8192) or in
    // bytes (1). The rd.gz partition's image file is rd.bin.
    Build({"package", dir.path(), "--model", "eight", "--appliance", appliance.path(), "--grow", "zImage=3blocks",
           "--grow", "rd.gz=1"});
    const std::vector<Entry> entries = DecodeDirectory(ReadFile(appliance.Path("dev/mtd7")));
    EXPECT_EQ(SizeOf(dir.Path("zImage")), FindEntry(entries, "zImage")->size + 3u * 8192);
    EXPECT_EQ(SizeOf(dir.Path("rd.bin")), FindEntry(entries, "rd.gz")->size + 1u);
    // The updater will move partitions: no directory image of the old places.
    EXPECT_FALSE(Exists(dir.Path("FIS Directory")));
}

TEST(PackageImages, BootLoaderCanRepeatTheAppliances) {
    TempDir appliance;
    TempDir same;
    TempDir other;
    // In the six-partition model the boot loader is dev/mtd0 and the directory is dev/mtd5.
    Build({"appliance", appliance.path(), "--model", "six", "--flash-size", "1M", "--erasesize", "8K"});
    Build({"package", same.path(), "--model", "six", "--same-bootloader-as", appliance.path()});
    Build({"package", other.path(), "--model", "six"});

    const std::vector<Entry> entries = DecodeDirectory(ReadFile(appliance.Path("dev/mtd5")));
    const std::string flash = ReadFile(appliance.Path("dev/mtd0"));
    const std::string image = ReadFile(same.Path("RedBoot.msys"));
    // With `--same-bootloader-as`, the image is the appliance's boot loader data up to its
    // datalen.
    EXPECT_EQ(image, flash.substr(0, FindEntry(entries, "RedBoot")->datalen));
    std::string padded = image;
    // Padding the image with 0xFF to the partition length reproduces the whole partition, tail
    // included.
    padded.resize(flash.size(), '\xFF');
    EXPECT_EQ(padded, flash);
    // A package built without the option carries a different boot loader.
    EXPECT_NE(ReadFile(other.Path("RedBoot.msys")), image);
}

TEST(PackageExtras, UpdaterIsCopiedOrLinked) {
    TempDir copied;
    TempDir linked;
    Build({"package", copied.path(), "--model", "usb", "--updater", SIMCTL_PATH});
    // `--link` makes the updater a symlink to the given path instead of a copy.
    Build({"package", linked.path(), "--model", "usb", "--updater", SIMCTL_PATH, "--link"});

    struct stat st {};
    // `lstat` is used so a symlink would show as one and fail the regular-file check.
    ASSERT_EQ(lstat(copied.Path("updater").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(access(copied.Path("updater").c_str(), X_OK), 0);
    EXPECT_EQ(ReadFile(copied.Path("updater")), ReadFile(SIMCTL_PATH));

    char target[PATH_MAX] = {};
    // `readlink` writes no terminating NUL. The zeroed buffer and the size minus one keep the
    // target string terminated.
    ASSERT_GT(readlink(linked.Path("updater").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), SIMCTL_PATH);
}

TEST(PackageExtras, BootloaderScriptLeavesItsMarkAndExitStatus) {
    TempDir dir;
    Build({"package", dir.path(), "--model", "eight", "--bootloader-script-exit", "3"});
    // The script runs in the package directory, which is where its mark file must appear.
    const Result run = RunShell("cd " + Quote(dir.path()) + " && /bin/sh uboot_do_upd.sh");
    // The script's exit status is the one given with `--bootloader-script-exit`.
    EXPECT_EQ(run.status, 3);
    EXPECT_TRUE(Exists(dir.Path("uboot_do_upd.done")));

    TempDir without;
    Build({"package", without.path(), "--model", "eight"});
    // Without the option no script is shipped at all.
    EXPECT_FALSE(Exists(without.Path("uboot_do_upd.sh")));
}

}  // namespace
