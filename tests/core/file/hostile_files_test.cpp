// The readers and rewriters of configuration files take only regular files:
// a device never ends and a FIFO blocks until a writer comes, so both are
// refused at once. A line is bounded, so one endless line cannot take all
// memory. Each call runs in a child with an alarm: a reader that hangs or
// grows without end fails the test instead of stopping the suite.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/hash.h"
#include "qlib/list.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::TempDir;
using test_support::WriteFile;

constexpr unsigned kSecondsAllowed = 10;

// Runs `call` in a child; its exit status: 0 when the call returned what the
// test expects, 1 when not. A child killed by the alarm (or anything else)
// counts as a failure too.
::testing::AssertionResult EndsInTime(const std::function<bool()> &call) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(kSecondsAllowed);
        _exit(call() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return ::testing::AssertionFailure() << "fork or wait failed";
    }
    if (WIFSIGNALED(status)) {
        return ::testing::AssertionFailure() << "the call did not end: signal " << WTERMSIG(status);
    }
    if (WEXITSTATUS(status) != 0) {
        return ::testing::AssertionFailure() << "the call returned another result";
    }
    return ::testing::AssertionSuccess();
}

struct Reader {
    const char *name;
    std::function<bool(const std::string &)> refused;  // true when the call failed as it should
};

bool GetKeyRefused(const std::string &path) {
    char value[64];
    return QLIBCFileGetKeyValue(path.c_str(), "key", value, sizeof value, 0) == -1;
}

const Reader kReaders[] = {
    {"get key value", GetKeyRefused},
    {"get section",
     [](const std::string &path) {
         QLIBSZHASH *hash = QLIBCSzHashAlloc(512);
         const int result = QLIBCFileGetSection(path.c_str(), "global", &hash);
         QLIBCSzHashFree(hash);
         return result < 0;
     }},
    {"get line",
     [](const std::string &path) {
         char line[64];
         return QLIBCFileGetLine(path.c_str(), "key", line, sizeof line, 0) < 0;
     }},
    {"read lines",
     [](const std::string &path) {
         QLIBSZLIST *list = QLIBCSzListAlloc(512);
         const int result = QLIBCFileReadLines(path.c_str(), &list);
         QLIBCSzListFree(list);
         return result < 0;
     }},
    {"set key value",
     [](const std::string &path) { return QLIBCFileSetKeyValue(path.c_str(), "key", "v", nullptr) < 0; }},
    {"set line",
     [](const std::string &path) { return QLIBCFileSetLine(path.c_str(), "key", "key=v", 0) < 0; }},
};

TEST(HostileFiles, DevicesAndFifosAreRefusedAtOnce) {
    TempDir dir;
    const std::string fifo = dir.Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {std::string("/dev/zero"), fifo}) {
        for (const Reader &reader : kReaders) {
            SCOPED_TRACE(std::string(reader.name) + " on " + path);
            EXPECT_TRUE(EndsInTime([&] { return reader.refused(path); }));
        }
    }
    struct stat st {};
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "a rewrite replaced the FIFO";
}

TEST(HostileFiles, ALinePastTheBoundEndsTheReadAsAnError) {
    TempDir dir;
    const std::string path = dir.Path("long.conf");
    WriteFile(path, std::string(2 << 20, 'x') + "\nkey=\"found\"\n");
    EXPECT_TRUE(EndsInTime([&] { return GetKeyRefused(path) && QLIBCErrGet() == QLIB_ERR_READ; }));
    // The rewrite refuses too, and leaves the file as it was.
    EXPECT_TRUE(EndsInTime([&] { return QLIBCFileSetKeyValue(path.c_str(), "key", "v", nullptr) < 0; }));
    EXPECT_EQ(test_support::ReadFile(path).size(), (2u << 20) + 13);

    // A long line within the bound is read as before.
    WriteFile(path, std::string(100000, 'x') + "\nkey=\"found\"\n");
    char value[16] = {};
    EXPECT_EQ(QLIBCFileGetKeyValue(path.c_str(), "key", value, sizeof value, 0), 6);
    EXPECT_STREQ(value, "found");
}

}  // namespace
