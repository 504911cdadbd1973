// Simulated block devices are regular files; their sizes and times go past
// what 32 bits hold, which a 32-bit build (the appliance's ARM) reads only
// with 64-bit file offsets and a 64-bit time_t.
#include "platform/block.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

#include "core/include/qlib/base/raii.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::TempDir;

TEST(BlockDeviceSize, FileSizesAndTimesBeyond32Bits) {
    struct Case {
        const char *what;
        uint64_t size;
        int64_t mtime;  // seconds since the epoch; 0 leaves the time of creation
    };
    const Case cases[] = {
        {"5 GiB", 5ull << 30, 0},
        {"4 GiB and one byte", (4ull << 30) + 1, 0},
        {"changed in 2040", 1u << 20, 2208988800},
    };
    static_assert(sizeof(off_t) == 8 && sizeof(time_t) == 8);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.Path("sda");
        qlib::UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        ASSERT_EQ(ftruncate(fd.get(), static_cast<off_t>(c.size)), 0);
        if (c.mtime != 0) {
            const timespec times[2] = {{static_cast<time_t>(c.mtime), 0}, {static_cast<time_t>(c.mtime), 0}};
            ASSERT_EQ(futimens(fd.get(), times), 0);
        }
        uint64_t bytes = 0;
        ASSERT_TRUE(platform::BlockDeviceSize(fd.get(), &bytes));
        EXPECT_EQ(bytes, c.size);
    }
}

}  // namespace
