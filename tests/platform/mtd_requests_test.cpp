// The MTD requests and records as the appliance's kernel and boot loader
// know them: the same numbers and layouts whatever the build's processor
// (a 32-bit ARM build has a 32-bit long and its own alignment rules).
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/mtd.h"

namespace {

TEST(MtdRequests, NumbersAreTheKernels) {
    struct Case {
        const char *name;
        unsigned long request;
        unsigned long number;
    };
    const Case cases[] = {
        {"MEMGETINFO", MEMGETINFO, 0x80204D01ul},
        {"MEMERASE", MEMERASE, 0x40084D02ul},
        {"MEMLOCK", MEMLOCK, 0x40084D05ul},
        {"MEMUNLOCK", MEMUNLOCK, 0x40084D06ul},
        {"MTDIOC_MODIFY_PARTITION_SIZE", MTDIOC_MODIFY_PARTITION_SIZE, 0x40084D16ul},
        {"MTDIOC_MODIFY_FIS_ENTRY", MTDIOC_MODIFY_FIS_ENTRY, 0x401C4D17ul},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.request, c.number) << c.name;
    }
}

TEST(MtdRequests, RecordLayouts) {
    EXPECT_EQ(sizeof(mtd_info_user), 32u);
    EXPECT_EQ(offsetof(mtd_info_user, size), 8u);
    EXPECT_EQ(offsetof(mtd_info_user, erasesize), 12u);
    EXPECT_EQ(sizeof(erase_info_user), 8u);
    EXPECT_EQ(offsetof(erase_info_user, length), 4u);

    EXPECT_EQ(sizeof(FIS_ENTRY), 256u);
    EXPECT_EQ(offsetof(FIS_ENTRY, start), 16u);
    EXPECT_EQ(offsetof(FIS_ENTRY, loadaddr), 20u);
    EXPECT_EQ(offsetof(FIS_ENTRY, size), 24u);
    EXPECT_EQ(offsetof(FIS_ENTRY, entry), 28u);
    EXPECT_EQ(offsetof(FIS_ENTRY, datalen), 32u);
    EXPECT_EQ(offsetof(FIS_ENTRY, rest), 36u);

    EXPECT_EQ(sizeof(FIS_ENTRY_INFO), 28u);
    EXPECT_EQ(offsetof(FIS_ENTRY_INFO, start), 16u);
    EXPECT_EQ(offsetof(FIS_ENTRY_INFO, size), 20u);
    EXPECT_EQ(offsetof(FIS_ENTRY_INFO, datalen), 24u);

    EXPECT_EQ(sizeof(MTD_PART_GEOMETRY), 8u);
    EXPECT_EQ(offsetof(MTD_PART_GEOMETRY, size), 4u);
}

}  // namespace
