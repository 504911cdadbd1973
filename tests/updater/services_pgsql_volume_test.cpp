/*
 * Tests how the volume for moving the PostgreSQL database is chosen, against a temporary root that
 * UPDATER_ROOT points the updater at. Each test builds volume directories and a mounts table under
 * that root. It then checks which volume UPDTFindVoltoMovePGSQL writes out, or the megabytes it
 * returns when nothing has room. The last test also runs UpdateMovePgSQL on a database that is
 * already linked onto a volume.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support/temp_dir.h"
#include "updater/upgrade/services.h"

namespace {

using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

class PgsqlVolume : public ::testing::Test {
protected:
    void Mounts(const std::string &lines) {
        // Every table starts with the root mount, and the test's lines follow in the order given,
        // which is the order the chooser reads them.
        ASSERT_TRUE(WriteFile(root_.Path("proc/mounts"), "/dev/md0 / ext4 rw,relatime 0 0\n" + lines));
    }
    // substr(1) drops the leading slash, so the volume is made under the temporary root and not
    // the real one.
    void Volume(const std::string &path) { std::filesystem::create_directories(root_.Path(path.substr(1))); }

    TempDir root_;
    // Declared after root_ because members are built in declaration order, so root_.path() exists
    // when env_ is made.
    ScopedEnv env_{"UPDATER_ROOT", root_.path()};
};

TEST_F(PgsqlVolume, FirstInternalVolumeWithRoomIsChosen) {
    ASSERT_TRUE(WriteFile(root_.Path("var/database/pgsql/PG_VERSION"), "15\n"));
    for (const char *volume : {"/volumeUSB1/usbshare", "/volume2", "/volume1"}) {
        Volume(volume);
    }
    // The USB mount is listed first and /volume1 last, so getting /volume2 shows that USB mounts
    // are skipped and mount order decides among internal volumes.
    Mounts("/dev/sdq1 /volumeUSB1/usbshare ext4 rw 0 0\n/dev/md3 /volume2 ext4 rw 0 0\n/dev/md2 /volume1 ext4 rw 0 0\n");
    std::string volume;
    EXPECT_EQ(UPDTFindVoltoMovePGSQL(&volume), 0);
    EXPECT_EQ(volume, "/volume2");
}

TEST_F(PgsqlVolume, ExternalVolumesAreNeverChosen) {
    ASSERT_TRUE(WriteFile(root_.Path("var/database/pgsql/PG_VERSION"), "15\n"));
    Volume("/volumeSATA1/satashare");
    Mounts("/dev/sdq1 /volumeSATA1/satashare ext4 rw 0 0\n");
    // Seeding a value shows that the output is cleared to empty, still with 0, when no volume
    // qualifies.
    std::string volume = "unchanged";
    EXPECT_EQ(UPDTFindVoltoMovePGSQL(&volume), 0);
    EXPECT_EQ(volume, "");
}

TEST_F(PgsqlVolume, TooLargeDatabaseGivesTheMegabytesToFree) {
    // A sparse file: its apparent size counts, far beyond any free space.
    const std::string big = root_.Path("var/database/pgsql/base/big");
    ASSERT_TRUE(WriteFile(big, ""));
    // 15 << 40 bytes is 15 TiB, which is 15 << 20 = 15728640 MB, so the result must be 15728641 or
    // 15728642.
    constexpr uint64_t kSize = 15ULL << 40;
    if (truncate(big.c_str(), static_cast<off_t>(kSize)) != 0) {
        GTEST_SKIP() << "this file system holds no 15 TiB sparse file";
    }
    Volume("/volume1");
    Mounts("/dev/md2 /volume1 ext4 rw 0 0\n");
    std::string volume;
    const int result = UPDTFindVoltoMovePGSQL(&volume);
    EXPECT_EQ(volume, "");
    EXPECT_GE(result, static_cast<int>((kSize >> 20) + 1));
    EXPECT_LE(result, static_cast<int>((kSize >> 20) + 2));
}

TEST_F(PgsqlVolume, DatabaseAlreadyOnAVolumeChoosesNothing) {
    std::filesystem::create_directories(root_.Path("volume1/@database/pgsql"));
    std::filesystem::create_directories(root_.Path("var/database"));
    ASSERT_EQ(symlink(root_.Path("volume1/@database/pgsql").c_str(), root_.Path("var/database/pgsql").c_str()), 0);
    Mounts("/dev/md2 /volume1 ext4 rw 0 0\n");
    std::string volume;
    EXPECT_EQ(UPDTFindVoltoMovePGSQL(&volume), 0);
    EXPECT_EQ(volume, "");
    // A RAID model: the step that runs again after the move finds its work
    // done and leaves the link as it is.
    ASSERT_TRUE(WriteFile(root_.Path("bin/get_key_value"), "#!/bin/sh\necho yes\n"));
    ASSERT_EQ(chmod(root_.Path("bin/get_key_value").c_str(), 0755), 0);
    EXPECT_EQ(UpdateMovePgSQL(), 0);
    char target[256] = {};
    // target is zero-filled and readlink gets one byte less than its size, so the text stays
    // NUL-terminated.
    ASSERT_GT(readlink(root_.Path("var/database/pgsql").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), root_.Path("volume1/@database/pgsql"));
}

}  // namespace
