// Opening files and making directories in places other users can write.
#include "platform/shared.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "test_support/planted.h"
#include "test_support/temp_dir.h"

namespace {

using platform::Planted;
using platform::SharedOpen;
using test_support::Canary;
using test_support::PlantCase;
using test_support::ScopedEnv;
using test_support::TempDir;

// Sets only the three fields the tests vary; every other SharedOpen field keeps its default, which
// is why the anyOwner test builds its SharedOpen by hand.
SharedOpen How(int flags, mode_t mode, Planted planted) {
    SharedOpen how;
    how.flags = flags;
    how.mode = mode;
    how.planted = planted;
    return how;
}

// An appliance whose "/tmp" is a shared place, as on the appliance, with a
// canary outside it.
class SharedPlace : public ::testing::Test {
protected:
    // Mode 01777 (sticky and writable by all) is what makes tmp count as a shared place. var/log
    // must exist because a replacement is reported in var/log/messages.
    void SetUp() override {
        std::filesystem::create_directories(root_.Path("tmp"));
        std::filesystem::create_directories(root_.Path("var/log"));
        ASSERT_EQ(chmod(root_.Path("tmp").c_str(), 01777), 0);
    }
    // The library is handed "/tmp/..." while these checks look under root_. The tests rely on
    // UPDATER_ROOT (set by env_) mapping one onto the other, so both name the same file.
    std::string Tmp(const std::string &name) const { return root_.Path("tmp/" + name); }

    // Members are built in declaration order. env_ and canary_ both read root_, so root_ must stay
    // declared first.
    TempDir root_;
    ScopedEnv env_{"UPDATER_ROOT", root_.path()};
    // The canary lives in etc/private, outside tmp. Intact() tells whether anything done under tmp
    // reached it.
    Canary canary_{root_.Path("etc/private")};
};

// Each instance plants one kind of object from kPlantCases at tmp/state. The object is tied to the
// canary, so following it would touch the canary.
class PlantedAtAFile : public SharedPlace, public ::testing::WithParamInterface<PlantCase> {
protected:
    // The root check comes before the base SetUp, so an unprivileged run skips without creating
    // any directories.
    void SetUp() override {
        if (!test_support::RunningAsRoot()) {
            GTEST_SKIP() << "planting another user's file needs root";
        }
        SharedPlace::SetUp();
        test_support::PlantAt(GetParam().plant, Tmp("state"), canary_);
    }
};

// With Planted::kReplace the planted object must go, and a new file of the program's own must take
// its name.
TEST_P(PlantedAtAFile, IsRemovedAndTheFileMadeAfresh) {
    // The watchdog spans the open and must not have fired, so OpenShared may not stall on whatever
    // was planted.
    const test_support::Watchdog watchdog;
    std::string why;
    qlib::UniqueFd fd = platform::OpenShared("/tmp", "state", How(O_RDWR | O_CREAT, 0644, Planted::kReplace), &why);
    ASSERT_TRUE(fd) << why;
    EXPECT_FALSE(watchdog.fired());
    // Writing 4 bytes and then finding st_size 4 shows the descriptor was on an empty file. A
    // descriptor on the planted object or its target would show a larger size.
    ASSERT_EQ(write(fd.get(), "ours", 4), 4);
    struct stat st {};
    ASSERT_EQ(fstat(fd.get(), &st), 0);
    EXPECT_EQ(st.st_size, 4) << "the descriptor is not on an empty file made afresh";
    EXPECT_TRUE(test_support::IsOwnFile(Tmp("state"), 0644));
    EXPECT_EQ(test_support::ReadFile(Tmp("state")), "ours");
    EXPECT_TRUE(canary_.Intact());
    // The replacement must leave a line in the appliance's log that starts by naming the path.
    EXPECT_NE(test_support::ReadFile(root_.Path("var/log/messages")).find("/tmp/state was "), std::string::npos);
}

// Both a plain read and a create-and-truncate open must fail under Planted::kRefuse, and the
// planted object must stay as it was.
TEST_P(PlantedAtAFile, IsRefusedWithASentenceThatNamesIt) {
    for (const int flags : {O_RDONLY, O_RDWR | O_CREAT | O_TRUNC}) {
        const test_support::Watchdog watchdog;
        std::string why;
        // errno is cleared on every pass so a value left from an earlier call cannot satisfy the
        // check.
        errno = 0;
        EXPECT_FALSE(platform::OpenShared("/tmp", "state", How(flags, 0644, Planted::kRefuse), &why));
        EXPECT_FALSE(watchdog.fired());
        // A planted directory gives EISDIR. Every other plant gives EPERM.
        EXPECT_EQ(errno, GetParam().plant == test_support::Plant::kDirectory ? EISDIR : EPERM);
        EXPECT_EQ(why.find("/tmp/state is "), 0U) << why;
        EXPECT_TRUE(test_support::StillPlanted(GetParam().plant, Tmp("state")));
        EXPECT_TRUE(canary_.Intact());
    }
}

// Runs each PlantedAtAFile test once per entry of kPlantCases, with PlantCaseName naming the
// instances.
INSTANTIATE_TEST_SUITE_P(Plants, PlantedAtAFile, ::testing::ValuesIn(test_support::kPlantCases),
                         test_support::PlantCaseName);

// The same objects at a directory's name, for the directory to be made (lock
// directories, mount points) and on the way to a file.
class PlantedAtADirectory : public PlantedAtAFile {
protected:
    // Replaces PlantedAtAFile::SetUp instead of calling it, since that would plant at "state". The
    // plant goes at "lock" instead.
    void SetUp() override {
        if (!test_support::RunningAsRoot()) {
            GTEST_SKIP() << "planting another user's file needs root";
        }
        SharedPlace::SetUp();
        test_support::PlantAt(GetParam().plant, Tmp("lock"), canary_);
    }
};

// Making "lock/inner" with kReplace must clear what was planted at "lock" and make both levels:
// owned by geteuid() with mode 0755. The descriptor returned is for the inner directory.
TEST_P(PlantedAtADirectory, IsRemovedAndTheDirectoryMadeAfresh) {
    std::string why;
    const qlib::UniqueFd dir = platform::MakeSharedDirectory("/tmp", "lock/inner", 0755, Planted::kReplace, &why);
    ASSERT_TRUE(dir) << why;
    for (const char *name : {"lock", "lock/inner"}) {
        struct stat st {};
        ASSERT_EQ(lstat(Tmp(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << name;
        EXPECT_EQ(st.st_uid, geteuid()) << name;
        EXPECT_EQ(st.st_mode & 07777, 0755U) << name;
    }
    SharedOpen how = How(O_RDWR | O_CREAT, 0600, Planted::kRefuse);
    // OpenSharedAt resolves "file" against that descriptor, so the file lands in tmp/lock/inner.
    EXPECT_TRUE(platform::OpenSharedAt(dir.get(), "file", how, &why)) << why;
    EXPECT_TRUE(test_support::IsOwnFile(Tmp("lock/inner/file"), 0600));
    EXPECT_TRUE(canary_.Intact());
}

TEST_P(PlantedAtADirectory, IsRefusedAndNeverWalkedThrough) {
    std::string why;
    errno = 0;
    // Here every plant, a directory included, gives EPERM, unlike the file case where a directory
    // gives EISDIR.
    EXPECT_FALSE(platform::MakeSharedDirectory("/tmp", "lock", 0755, Planted::kRefuse, &why));
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(why.find("/tmp/lock is "), 0U) << why;
    // A file under it is opened only through a directory of the program's own.
    const test_support::Watchdog watchdog;
    // Planted::kReplace applies only to the last name, so "lock" on the way is still refused.
    EXPECT_FALSE(platform::OpenShared("/tmp", "lock/canary", How(O_RDWR | O_CREAT, 0600, Planted::kReplace), &why));
    EXPECT_FALSE(watchdog.fired());
    EXPECT_TRUE(test_support::StillPlanted(GetParam().plant, Tmp("lock")));
    EXPECT_TRUE(canary_.Intact());
}

INSTANTIATE_TEST_SUITE_P(Plants, PlantedAtADirectory, ::testing::ValuesIn(test_support::kPlantCases),
                         test_support::PlantCaseName);

// Another user's directory is used by no one but them: removed when empty,
// never when it holds something (it is refused then, with its contents kept).
TEST_F(SharedPlace, AnotherUsersDirectoryIsRemovedOnlyWhenEmpty) {
    if (!test_support::RunningAsRoot()) {
        GTEST_SKIP() << "making another user's directory needs root";
    }
    ASSERT_EQ(mkdir(Tmp("lock").c_str(), 0755), 0);
    // The symlink inside the directory points at the canary, so any open through "lock" that
    // followed it would reach etc/private.
    ASSERT_EQ(symlink(canary_.path().c_str(), Tmp("lock/lock_pw").c_str()), 0);
    // Ownership passes to the other user only after the link is made, since making the link needs
    // write access to the directory.
    ASSERT_EQ(lchown(Tmp("lock").c_str(), test_support::kNobody, test_support::kNobody), 0);
    std::string why;
    // Non-empty, so kReplace refuses rather than removing it, and the message says it cannot be
    // removed.
    EXPECT_FALSE(platform::MakeSharedDirectory("/tmp", "lock", 0755, Planted::kReplace, &why));
    EXPECT_NE(why.find("/tmp/lock is a directory of user 65534 and cannot be removed"), std::string::npos) << why;
    // Opening a name beneath it fails too, even with O_CREAT and kReplace, and the link is kept.
    EXPECT_FALSE(platform::OpenShared("/tmp", "lock/lock_pw", How(O_RDONLY | O_CREAT, 0644, Planted::kReplace), &why));
    EXPECT_NE(why.find("/tmp/lock is a directory of user 65534"), std::string::npos) << why;
    EXPECT_TRUE(std::filesystem::is_symlink(Tmp("lock/lock_pw")));
    EXPECT_TRUE(canary_.Intact());

    // Once the directory is empty, the same call removes it and makes a fresh one owned by
    // geteuid().
    ASSERT_EQ(unlink(Tmp("lock/lock_pw").c_str()), 0);
    EXPECT_TRUE(platform::MakeSharedDirectory("/tmp", "lock", 0755, Planted::kReplace, &why)) << why;
    struct stat st {};
    ASSERT_EQ(stat(Tmp("lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
}

// A directory of the program's own is used as found. Its file stays, and its mode stays 0700 even
// though 0755 is asked for. No root is needed.
TEST_F(SharedPlace, ATrustedDirectoryIsTakenAsItIs) {
    ASSERT_EQ(mkdir(Tmp("lock").c_str(), 0700), 0);
    test_support::WriteFile(Tmp("lock/kept"), "kept\n");
    std::string why;
    ASSERT_TRUE(platform::MakeSharedDirectory("/tmp", "lock", 0755, Planted::kReplace, &why)) << why;
    EXPECT_EQ(test_support::ReadFile(Tmp("lock/kept")), "kept\n");
    struct stat st {};
    ASSERT_EQ(stat(Tmp("lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700U);
}

TEST_F(SharedPlace, AMadeDirectoryNeverGetsWriteBitsForOthers) {
    std::string why;
    // The requested 0777 comes out as 0755: write permission for group and others is removed.
    ASSERT_TRUE(platform::MakeSharedDirectory("/tmp", "open", 0777, Planted::kReplace, &why)) << why;
    struct stat st {};
    ASSERT_EQ(stat(Tmp("open").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755U);
}

// A file of the program's own keeps its bytes; opened for writing it gets the
// mode asked for, and O_TRUNC empties it only once it is known to be its own.
TEST_F(SharedPlace, AnOwnFileIsTakenWithItsContent) {
    test_support::WriteFile(Tmp("state"), "earlier\n");
    ASSERT_EQ(chmod(Tmp("state").c_str(), 0666), 0);
    std::string why;
    // A read-only open must leave the mode alone.
    ASSERT_TRUE(platform::OpenShared("/tmp", "state", How(O_RDONLY, 0644, Planted::kReplace), &why)) << why;
    struct stat st {};
    ASSERT_EQ(stat(Tmp("state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666U) << "a read changed the mode";

    // An open for writing sets the mode asked for (0644) but keeps the bytes.
    ASSERT_TRUE(platform::OpenShared("/tmp", "state", How(O_RDWR | O_CREAT, 0644, Planted::kReplace), &why)) << why;
    EXPECT_TRUE(test_support::IsOwnFile(Tmp("state"), 0644));
    EXPECT_EQ(test_support::ReadFile(Tmp("state")), "earlier\n");

    // O_TRUNC empties the file even under kRefuse, because the file is the program's own.
    ASSERT_TRUE(platform::OpenShared("/tmp", "state", How(O_WRONLY | O_TRUNC, 0644, Planted::kRefuse), &why)) << why;
    EXPECT_EQ(test_support::ReadFile(Tmp("state")), "");
}

TEST_F(SharedPlace, AMissingFileIsMadeOnlyWhenAsked) {
    std::string why;
    errno = 0;
    // Without O_CREAT a missing name fails with ENOENT and this exact message, and nothing is
    // created.
    EXPECT_FALSE(platform::OpenShared("/tmp", "state", How(O_RDWR, 0600, Planted::kReplace), &why));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(why, "/tmp/state does not exist");
    EXPECT_FALSE(std::filesystem::exists(Tmp("state")));
    EXPECT_TRUE(platform::OpenShared("/tmp", "state", How(O_RDWR | O_CREAT, 0600, Planted::kReplace), &why));
    EXPECT_TRUE(test_support::IsOwnFile(Tmp("state"), 0600));
}

TEST_F(SharedPlace, NamesThatLeadOutOfThePlaceAreRefused) {
    // Empty, absolute, "..", and "." names are all refused with EINVAL, even "./state", which
    // stays inside tmp. MakeSharedDirectory refuses them as well.
    for (const char *name : {"", "/etc/passwd", "../etc/private/canary", "lock/../../etc", "./state"}) {
        std::string why;
        errno = 0;
        EXPECT_FALSE(platform::OpenShared("/tmp", name, How(O_RDWR | O_CREAT, 0600, Planted::kReplace), &why))
            << name;
        EXPECT_EQ(errno, EINVAL) << name;
        EXPECT_FALSE(platform::MakeSharedDirectory("/tmp", name, 0755, Planted::kReplace, &why)) << name;
    }
    EXPECT_TRUE(canary_.Intact());
}

// Another user's file is taken for reading when the caller asks for it; a
// file with a second link never is.
TEST_F(SharedPlace, AnyOwnerTakesAnotherUsersFileForReadingOnly) {
    if (!test_support::RunningAsRoot()) {
        GTEST_SKIP() << "planting another user's file needs root";
    }
    // Two objects are planted: a file owned by another user, and a hard link, which has a second
    // link.
    test_support::PlantAt(test_support::Plant::kForeignFile, Tmp("theirs"), canary_);
    test_support::PlantAt(test_support::Plant::kHardLink, Tmp("linked"), canary_);
    SharedOpen how;
    how.anyOwner = true;
    std::string why;
    // With anyOwner set and the struct's default flags, the other user's file opens. The hard link
    // is still refused by its link count.
    EXPECT_TRUE(platform::OpenShared("/tmp", "theirs", how, &why)) << why;
    EXPECT_FALSE(platform::OpenShared("/tmp", "linked", how, &why));
    EXPECT_EQ(why, "/tmp/linked is a file with 2 links, not one of the program's own: left alone");
    // Asking for O_RDWR withdraws that allowance, and the file is refused by owner.
    how.flags = O_RDWR;
    EXPECT_FALSE(platform::OpenShared("/tmp", "theirs", how, &why));
    EXPECT_EQ(why, "/tmp/theirs is a file of user 65534, not one of the program's own: left alone");
}

// A caller that keeps the shared directory open (the update directory of a
// run) opens from its descriptor, even one opened with O_PATH.
TEST_F(SharedPlace, OpensFromAnOpenDirectory) {
    // Tmp("") ends in "tmp/", so this is an O_PATH descriptor of the shared place itself.
    const qlib::UniqueFd dir(open(Tmp("").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir);
    std::string why;
    const qlib::UniqueFd made = platform::MakeSharedDirectoryAt(dir.get(), "b@ckup", 0700, Planted::kReplace, &why);
    ASSERT_TRUE(made) << why;
    ASSERT_TRUE(platform::OpenSharedAt(made.get(), "complete", How(O_WRONLY | O_CREAT, 0600, Planted::kReplace), &why))
        << why;
    EXPECT_TRUE(test_support::IsOwnFile(Tmp("b@ckup/complete"), 0600));
    // A symlink to the canary is put into the directory just made.
    ASSERT_EQ(symlink(canary_.path().c_str(), Tmp("b@ckup/mark").c_str()), 0);
    // The symlink is refused even by a relative name through dir. The message names the path as
    // given, without a "/tmp" prefix.
    EXPECT_FALSE(platform::OpenSharedAt(dir.get(), "b@ckup/mark", How(O_RDWR, 0600, Planted::kRefuse), &why));
    EXPECT_EQ(why, "b@ckup/mark is a symbolic link, not one of the program's own: left alone");
}

// Per the table, a directory counts as shared if it has the sticky bit, any group or other write
// bit, or an owner other than geteuid(). Only 0755 owned by geteuid() is not shared.
TEST(SharedDirectory, ToldByStickyBitWriteBitsAndOwner) {
    struct Case {
        mode_t mode;
        uid_t uid;
        bool shared;
    };
    const Case cases[] = {
        {S_IFDIR | 01777, 0, true},      {S_IFDIR | 0755, geteuid(), false}, {S_IFDIR | 0775, geteuid(), true},
        {S_IFDIR | 0757, geteuid(), true}, {S_IFDIR | 01755, geteuid(), true}, {S_IFDIR | 0755, geteuid() + 1, true},
    };
    for (const Case &c : cases) {
        struct stat st {};
        st.st_mode = c.mode;
        st.st_uid = c.uid;
        EXPECT_EQ(platform::IsSharedDirectory(st), c.shared) << std::oct << c.mode << std::dec << " uid " << c.uid;
    }
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // InSharedDirectory judges the directory holding the path. "file" is never created, and only
    // the directory's mode decides the answer.
    EXPECT_FALSE(platform::InSharedDirectory(dir.Path("file")));
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    EXPECT_TRUE(platform::InSharedDirectory(dir.Path("file")));
}

}  // namespace
