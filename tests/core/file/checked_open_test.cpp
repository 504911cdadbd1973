// The one checked open of configuration files: only a regular file is taken,
// a FIFO is refused at once instead of hanging the open, a link is refused
// where the caller says so, and each refusal has words that name what the
// path is. Every open runs in a child with an alarm, so that an open that
// hangs fails the test instead of stopping the suite.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "qlib/base/regular_file.h"
#include "qlib/base/whole_file.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::TempDir;
using test_support::WriteFile;

constexpr unsigned kSecondsAllowed = 10;

// Runs `call` in a child under an alarm; true when it ended and returned true.
bool EndsInTimeWith(const std::function<bool()> &call) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(kSecondsAllowed);
        _exit(call() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Refusal {
    const char *what;
    std::string (*make)(const TempDir &dir);  // the path to open
    qlib::Links links;
    int err;
    const char *words;
};

std::string Fifo(const TempDir &dir) {
    const std::string path = dir.Path("fifo.conf");
    mkfifo(path.c_str(), 0600);
    return path;
}
std::string Directory(const TempDir &dir) {
    const std::string path = dir.Path("dir.conf");
    mkdir(path.c_str(), 0755);
    return path;
}
std::string LinkToRegular(const TempDir &dir) {
    WriteFile(dir.Path("target"), "key=value\n");
    const std::string path = dir.Path("link.conf");
    symlink(dir.Path("target").c_str(), path.c_str());
    return path;
}
std::string LinkToFifo(const TempDir &dir) {
    const std::string path = dir.Path("fifolink.conf");
    symlink(Fifo(dir).c_str(), path.c_str());
    return path;
}
std::string Device(const TempDir &) { return "/dev/zero"; }

const Refusal kRefusals[] = {
    {"a FIFO", Fifo, qlib::Links::kFollow, EINVAL, "is not a regular file"},
    {"a link to a FIFO", LinkToFifo, qlib::Links::kFollow, EINVAL, "is not a regular file"},
    {"a device", Device, qlib::Links::kFollow, EINVAL, "is not a regular file"},
    {"a directory", Directory, qlib::Links::kFollow, EISDIR, "is a directory"},
    {"a link where none is taken", LinkToRegular, qlib::Links::kRefuse, ELOOP, "is a symbolic link"},
    {"a link to a FIFO where none is taken", LinkToFifo, qlib::Links::kRefuse, ELOOP, "is a symbolic link"},
};

TEST(CheckedOpen, RefusesAtOnceWhatIsNoRegularFileAndSaysWhatItIs) {
    for (const Refusal &refusal : kRefusals) {
        SCOPED_TRACE(refusal.what);
        TempDir dir;
        const std::string path = refusal.make(dir);
        for (const bool update : {false, true}) {
            EXPECT_TRUE(EndsInTimeWith([&] {
                errno = 0;
                return !qlib::OpenRegularFd(path, update, qlib::SharedReader::kAnyOwner, refusal.links) &&
                       errno == refusal.err;
            })) << (update ? "for update" : "for reading");
        }
        if (refusal.links == qlib::Links::kFollow) {
            // The whole-file reader opens through the same check.
            EXPECT_TRUE(EndsInTimeWith([&] {
                std::string content;
                return !qlib::ReadWholeFile(path, &content) && errno == refusal.err;
            }));
        }
        EXPECT_EQ(qlib::OpenFailureText(refusal.err), refusal.words);
    }
}

TEST(CheckedOpen, TakesARegularFileAndAnExpectedLinkAndTheDescriptorBlocks) {
    TempDir dir;
    const std::string link = LinkToRegular(dir);
    for (const std::string &path : {dir.Path("target"), link}) {
        SCOPED_TRACE(path);
        const qlib::UniqueFd fd = qlib::OpenRegularFd(path, false);
        ASSERT_TRUE(fd);
        EXPECT_EQ(fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
        std::string content;
        EXPECT_TRUE(qlib::ReadWholeFile(path, &content));
        EXPECT_EQ(content, "key=value\n");
    }
    EXPECT_TRUE(qlib::OpenRegularFd(dir.Path("target"), true, qlib::SharedReader::kAnyOwner, qlib::Links::kRefuse));
    errno = 0;
    EXPECT_FALSE(qlib::OpenRegularFd(dir.Path("missing"), false));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(qlib::OpenFailureText(ENOENT), "cannot be opened (No such file or directory)");
}

TEST(CheckedOpen, TheStreamOpenIsTheSameCheck) {
    TempDir dir;
    const std::string fifo = Fifo(dir);
    EXPECT_TRUE(EndsInTimeWith([&] { return !qlib::OpenRegularFile(fifo, "r") && errno == EINVAL; }));
    EXPECT_TRUE(EndsInTimeWith([&] { return !qlib::OpenRegularFile(fifo, "r+") && errno == EINVAL; }));
    const std::string link = LinkToRegular(dir);
    EXPECT_TRUE(EndsInTimeWith([&] {
        return !qlib::OpenRegularFile(link, "r", qlib::SharedReader::kAnyOwner, qlib::Links::kRefuse) && errno == ELOOP;
    }));
    const qlib::UniqueFile in = qlib::OpenRegularFile(link, "r");
    ASSERT_TRUE(in);
    char line[32] = {};
    ASSERT_NE(std::fgets(line, sizeof line, in.get()), nullptr);
    EXPECT_STREQ(line, "key=value\n");
}

}  // namespace
