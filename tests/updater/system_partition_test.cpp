// Room on the disks' system partition for the update to unpack.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

#include "driver_fixture.h"
#include "updater/staging.h"

namespace {

using driver_test::Appliance;

// An extract size fits only while it is at most the available kilobytes minus this margin: with
// 2097152 KB available, 2086912 fits and 2086913 does not.
constexpr int64_t kMarginKB = 10240;

// The available kilobytes that the refusal line names.
int64_t AvailableInRefusal(const Appliance &app) {
    std::smatch match;
    const std::string messages = app.Messages();
    const std::regex refusal("System Partition is not sufficient\\. \\(([0-9]+) < [0-9]+\\)");
    // regex_search stops at the first refusal line, so with several refusals logged the first
    // one's left number is returned; -1 means no refusal was logged at all.
    if (!std::regex_search(messages, match, refusal)) {
        return -1;
    }
    return std::stoll(match[1]);
}

TEST(SystemPartition, RaidDeviceSizeBounds) {
    Appliance app;
    app.SetSupportRaid(true);
    app.WriteDevice("/dev/md0", 2LL << 30);  // 2097152 KB
    struct Case {
        int64_t extractKB;
        int room;
    };
    for (const Case &c : {Case{2097152 - kMarginKB, 1}, Case{2097152 - kMarginKB + 1, 0}, Case{0, 1}}) {
        EXPECT_EQ(UPDTCheckSystemPartition(c.extractKB), c.room) << c.extractKB;
    }
    // The right side of the refusal is the extract size plus the margin: 2086913 + 10240 =
    // 2097153.
    EXPECT_TRUE(app.Logged("System Partition is not sufficient. (2097152 < 2097153)")) << app.Messages();
    // Only the refused middle case logs; accepted checks leave no refusal line.
    EXPECT_EQ(app.CountLogged("not sufficient"), 1);
}

TEST(SystemPartition, RaidDeviceThatCannotBeOpenedRefusesEveryUpdate) {
    Appliance app;
    app.SetSupportRaid(true);
    // No device was written, so /dev/md0 is missing and even an empty update is refused.
    EXPECT_EQ(UPDTCheckSystemPartition(0), 0);
    EXPECT_TRUE(app.Logged("Failed to open [/dev/md0]")) << app.Messages();
}

TEST(SystemPartition, SingleDiskLegacySizes) {
    struct Case {
        uint64_t firstSectors;
        uint64_t thirdStart;
        int64_t availableKB;
        bool resizeable;
    };
    const Case cases[] = {
        {530082, 1333332, 361431, true},
        {273042, 1333332, 361431, true},
        {530082, 1333331, 530082 / 2, false},
        {530083, 1333332, 530083 / 2, false},
        {530083, 9999999, 530083 / 2, false},
        {4980735, 4980736, 4980735 / 2, false},
    };
    for (const Case &c : cases) {
        Appliance app;
        app.SetSupportRaid(false);
        // The listing's end sector follows from the start at 63, e.g. 530082 sectors end at
        // 530144.
        const std::string end = std::to_string(63 + c.firstSectors - 1);
        app.SetPartitionTool({
            {1, "/dev/hda1 63 " + end + " " + std::to_string(c.firstSectors) + " 83 Linux"},
            {3, "/dev/hda3 " + std::to_string(c.thirdStart) + " 99999999 98765432 83 Linux"},
        });
        const std::string label = std::to_string(c.firstSectors) + "/" + std::to_string(c.thirdStart);
        // Both resizeable layouts report the same 361431 KB whatever the first partition's size;
        // the others report the first partition's sectors halved, e.g. 530083 / 2 = 265041.
        EXPECT_EQ(UPDTIsSystemPartitionResizeable(c.firstSectors), c.resizeable ? 1 : 0) << label;
        EXPECT_EQ(UPDTCheckSystemPartition(c.availableKB - kMarginKB), 1) << label;
        EXPECT_EQ(UPDTCheckSystemPartition(c.availableKB - kMarginKB + 1), 0) << label;
        EXPECT_EQ(AvailableInRefusal(app), c.availableKB) << label;
        // The not-resizeable line appears only when the third partition starts below 1333332; a
        // first partition of 530083 sectors is refused without that line.
        EXPECT_EQ(app.Logged("System Partition is not resizeable. (" + std::to_string(c.thirdStart) + ")"),
                  c.thirdStart <= 1333331)
            << label;
    }
}

TEST(SystemPartition, PartitionQueriesThatFail) {
    Appliance app;
    app.SetSupportRaid(false);
    app.SetPartitionTool({{1, "/dev/hda1 63 530144 530082 83 Linux"}});
    EXPECT_EQ(UPDTIsSystemPartitionResizeable(530082), 0);
    EXPECT_TRUE(app.Logged("RCPartitionConfigs(/dev/hda3) failed")) << app.Messages();
    // Without the third partition the legacy size is taken as it is.
    EXPECT_EQ(UPDTCheckSystemPartition(530082 / 2 - kMarginKB), 1);

    app.SetPartitionTool({});
    // With no partitions listed even the first query fails, and nothing fits.
    EXPECT_EQ(UPDTCheckSystemPartition(0), 0);
    EXPECT_TRUE(app.Logged("RCPartitionConfigs(/dev/hda1) failed")) << app.Messages();
}

TEST(SystemPartition, AsksTheFirstDiskForBothPartitions) {
    Appliance app;
    app.SetSupportRaid(false);
    app.SetPartitionTool({{1, "/dev/hda1 63 530144 530082 83 Linux"}, {3, "/dev/hda3 1333332 2 3 83 Linux"}});
    EXPECT_EQ(UPDTCheckSystemPartition(0), 1);
    const std::string disk = app.Path("/dev/hda");
    // The tool runs twice on the first disk, partition 1 before partition 3, and each run's
    // arguments form one line of the args file.
    EXPECT_EQ(app.Read("/tmp/sfdisk.args"), "-l -uS -N1 " + disk + "\n-l -uS -N3 " + disk + "\n");
}

}  // namespace
