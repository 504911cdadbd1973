#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/command.h"
#include "qlib/base/held_files.h"
#include "qlib/base/regular_file.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/key_value.h"
#include "test_support/appliance_root.h"
#include "test_support/rename_counter.h"

namespace {

using test_support::ApplianceRoot;

constexpr const char *kHeld = "/etc/held.ini";
constexpr const char *kOther = "/etc/other.ini";

// Sets a key the way the library's setters do: one crash-safe rewrite.
void SetKey(const char *file, const char *key, const char *value) {
    ASSERT_EQ(QLIBCFileSetKeyValue(file, key, value, "%s=%s\n"), 1) << key;
}

std::string ReadKey(const char *file, const char *key) {
    const qlib::KeyRead read = qlib::ReadKeyValue(file, key);
    return read.found() ? read.value() : "(not found)";
}

class HeldFilesTest : public testing::Test {
protected:
    HeldFilesTest() {
        std::filesystem::create_directories(root_.Real("/etc"));
        EXPECT_TRUE(root_.Write(kHeld, "a=1\n"));
        EXPECT_TRUE(root_.Write(kOther, "b=1\n"));
        EXPECT_EQ(chmod(root_.Real(kHeld).c_str(), 0640), 0);
    }
    ApplianceRoot root_;
};

// The rewrites of a held file inside the scope are read back from memory
// and put on the disk in one rewrite at its end, with the file's mode; the
// other files are written as always.
TEST_F(HeldFilesTest, RewritesOfAHeldFileReachTheDiskOnceAtTheScopesEnd) {
    test_support::RenameCounter renames(root_.Real("/etc"), "held.ini");
    ASSERT_TRUE(renames.watching());
    {
        qlib::HeldFiles scope({kHeld});
        SetKey(kHeld, "a", "2");
        SetKey(kHeld, "c", "3");
        SetKey(kOther, "b", "2");
        EXPECT_EQ(ReadKey(kHeld, "a"), "2");
        EXPECT_EQ(ReadKey(kHeld, "c"), "3");
        EXPECT_EQ(root_.Read(kHeld), "a=1\n");
        EXPECT_EQ(root_.Read(kOther), "b=2\n");
        EXPECT_EQ(renames.Renames(), 0);
        EXPECT_EQ(scope.Close(), 0);
    }
    EXPECT_EQ(root_.Read(kHeld), "a=2\nc=3\n");
    EXPECT_EQ(renames.Renames(), 1);
    struct stat st {};
    ASSERT_EQ(stat(root_.Real(kHeld).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // After the scope, rewrites go to the disk again.
    SetKey(kHeld, "a", "4");
    EXPECT_EQ(root_.Read(kHeld), "a=4\nc=3\n");
}

// A program the process starts finds every held content on the disk; an
// open for writing in place finds its own file's.
TEST_F(HeldFilesTest, AProgramStartedOrAnOpenForWritingGetsTheHeldContentFirst) {
    qlib::HeldFiles scope({kHeld, kOther});
    SetKey(kHeld, "a", "2");
    SetKey(kOther, "b", "2");
    EXPECT_EQ(platform::RunCommand({"/bin/true", {}}), 0);
    EXPECT_EQ(root_.Read(kHeld), "a=2\n");
    EXPECT_EQ(root_.Read(kOther), "b=2\n");
    SetKey(kHeld, "a", "3");
    SetKey(kOther, "b", "3");
    EXPECT_EQ(root_.Read(kHeld), "a=2\n");
    const qlib::UniqueFd fd = qlib::OpenRegularFd(root_.Real(kHeld), true);
    ASSERT_TRUE(fd);
    EXPECT_EQ(root_.Read(kHeld), "a=3\n");
    EXPECT_EQ(root_.Read(kOther), "b=2\n");
    EXPECT_EQ(scope.Close(), 0);
    EXPECT_EQ(root_.Read(kOther), "b=3\n");
}

// Only a file that is there is held: one made in the scope is made at once.
// One removed in the scope is not made again.
TEST_F(HeldFilesTest, AMissingFileIsNotHeldAndARemovedOneNotMadeAgain) {
    constexpr const char *kNew = "/etc/new.ini";
    qlib::HeldFiles scope({kHeld, kNew});
    SetKey(kNew, "n", "1");
    EXPECT_EQ(root_.Read(kNew), "n=1\n");
    SetKey(kHeld, "a", "2");
    ASSERT_EQ(unlink(root_.Real(kHeld).c_str()), 0);
    EXPECT_EQ(scope.Close(), 0);
    EXPECT_FALSE(root_.Exists(kHeld));
}

// A scope inside another adds its files and puts them in place when it ends;
// the outer scope's files stay held.
TEST_F(HeldFilesTest, AnInnerScopePutsItsOwnFilesInPlaceAtItsEnd) {
    test_support::RenameCounter renames(root_.Real("/etc"), "other.ini");
    ASSERT_TRUE(renames.watching());
    qlib::HeldFiles outer({kHeld});
    SetKey(kHeld, "a", "2");
    {
        qlib::HeldFiles inner({kHeld, kOther});
        SetKey(kOther, "b", "2");
        SetKey(kOther, "c", "3");
        SetKey(kHeld, "a", "3");
        EXPECT_EQ(root_.Read(kOther), "b=1\n");
        EXPECT_EQ(inner.Close(), 0);
    }
    EXPECT_EQ(root_.Read(kOther), "b=2\nc=3\n");
    EXPECT_EQ(renames.Renames(), 1);
    EXPECT_EQ(root_.Read(kHeld), "a=1\n");
    SetKey(kOther, "b", "4");
    EXPECT_EQ(root_.Read(kOther), "b=4\nc=3\n");
    EXPECT_EQ(outer.Close(), 0);
    EXPECT_EQ(root_.Read(kHeld), "a=3\n");
}

// A held content that cannot be put in place fails the scope; the file is
// left as it is.
TEST_F(HeldFilesTest, AFailedFlushFailsTheScope) {
    qlib::HeldFiles scope({kHeld});
    SetKey(kHeld, "a", "2");
    ASSERT_EQ(unlink(root_.Real(kHeld).c_str()), 0);
    std::filesystem::create_directories(root_.Real(std::string(kHeld) + "/kept"));
    EXPECT_EQ(qlib::held::Flush(), -1);
    EXPECT_EQ(scope.Close(), -1);
    EXPECT_TRUE(std::filesystem::is_directory(root_.Real(kHeld)));
}

}  // namespace
