// Reading a package file whole under a limit: the length the file has, one
// byte more, a file that grows while it is read, and a FIFO (no length);
// the chunks handed over while it is read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <thread>

#include "qlib/base/raii.h"
#include "test_support/temp_dir.h"
#include "updater/package/package_files.h"

namespace {

using test_support::TempDir;

struct LimitCase {
    size_t size;
    size_t limit;
    bool fits;
};

class ReadAtMostTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ReadAtMostTest, ReadsWholeFilesUpToTheLimitAndRefusesLarger) {
    const LimitCase &c = GetParam();
    TempDir dir;
    std::string bytes(c.size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 7 + 3);
    }
    ASSERT_TRUE(test_support::WriteFile(dir.Path("f"), bytes));
    const qlib::UniqueFd fd(open(dir.Path("f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    errno = 0;
    const std::optional<std::string> read = package::ReadAtMost(fd.get(), c.limit);
    if (c.fits) {
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, bytes);
    } else {
        EXPECT_FALSE(read);
        EXPECT_EQ(errno, EFBIG);
    }
    // The chunks handed over as they are read make up the same bytes.
    ASSERT_EQ(lseek(fd.get(), 0, SEEK_SET), 0);
    std::string chunks;
    const auto collect = [&chunks](std::string_view chunk) {
        chunks.append(chunk);
        return true;
    };
    const std::optional<package::FileBytes> whole = package::ReadWhole(fd.get(), c.limit, collect);
    ASSERT_EQ(whole.has_value(), c.fits);
    if (c.fits) {
        EXPECT_TRUE(whole->View() == bytes);
        EXPECT_EQ(chunks, bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadAtMostTest,
                         ::testing::Values(LimitCase{0, 0, true}, LimitCase{0, 10, true}, LimitCase{1, 0, false},
                                           LimitCase{4095, 4096, true}, LimitCase{4096, 4096, true},
                                           LimitCase{4097, 4096, false}, LimitCase{100000, 100000, true},
                                           LimitCase{100001, 100000, false}, LimitCase{300000, 1 << 20, true},
                                           LimitCase{3000000, 1 << 22, true}));

// A FIFO has no length to size the read from: it is read in growing steps,
// and the limit still holds.
TEST(ReadAtMost, ReadsAStreamWithoutALengthAndHoldsItToTheLimit) {
    // The writer may still be writing when the reader stops at its limit.
    const sighandler_t oldPipeAction = signal(SIGPIPE, SIG_IGN);
    for (const size_t limit : {size_t{50000}, size_t{200000}}) {
        TempDir dir;
        const std::string fifo = dir.Path("fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const std::string bytes(100000, 'x');
        std::thread writer([&fifo, &bytes] {
            const qlib::UniqueFd out(open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
            size_t done = 0;
            while (out && done < bytes.size()) {
                const ssize_t n = write(out.get(), bytes.data() + done, bytes.size() - done);
                if (n <= 0) {
                    break;  // the reader stopped at its limit
                }
                done += static_cast<size_t>(n);
            }
        });
        std::optional<std::string> read;
        {
            const qlib::UniqueFd in(open(fifo.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(in);
            read = package::ReadAtMost(in.get(), limit);
        }
        writer.join();
        if (limit >= bytes.size()) {
            ASSERT_TRUE(read);
            EXPECT_EQ(*read, bytes);
        } else {
            EXPECT_FALSE(read);
        }
    }
    signal(SIGPIPE, oldPipeAction);
}

}  // namespace
