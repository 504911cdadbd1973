// iSCSI configuration files and the storage-space lock they are changed under.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/hash.h"
#include "quil/iscsi.h"
#include "quil/space.h"
#include "test_support/lock_holder.h"
#include "test_support/planted.h"
#include "test_support/rename_counter.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;

// Each test gets a temporary root holding usr/quil/etc and tmp, and UPDATER_ROOT points the
// library at it.
class IscsiConf : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.Path("usr/quil/etc"));
        std::filesystem::create_directories(dir_.Path("tmp"));
    }

    // A key of a section, read back through the library.
    std::string Value(const char *file, const std::string &section, const char *key) {
        // Any nonzero status from the library becomes "<absent>", so a missing file, section or
        // key compares as a plain string. A value longer than the 512-byte buffer is not expected
        // here.
        char value[512] = {};
        if (QLIBCFileGetSectionValue(file, section.c_str(), key, value, sizeof value) != 0) {
            return "<absent>";
        }
        return value;
    }

    test_support::TempDir dir_;
    // Declared after dir_, so it is built with dir_'s path and destroyed before dir_, which
    // restores the environment before the directory goes away.
    test_support::ScopedEnv root_{"UPDATER_ROOT", dir_.path()};
};

// Builds an enabled target with max_sessions 4, an IQN and name derived from name, and a fixed
// CHAP password. Only tid and auth vary between callers.
QUILISCSITARGET Target(int tid, const char *name, int auth) {
    QUILISCSITARGET t{};
    t.tid = tid;
    t.enabled = 1;
    t.auth = auth;
    t.max_sessions = 4;
    std::snprintf(t.name, sizeof t.name, "%s", name);
    std::snprintf(t.iqn, sizeof t.iqn, "iqn.2004-04.com.example:%s", name);
    std::snprintf(t.password, sizeof t.password, "chap-secret");
    return t;
}

TEST_F(IscsiConf, TargetAddedTwiceKeepsOneSectionWithTheSecondValues) {
    QUILISCSITARGET t = Target(3, "first", QUIL_ISCSI_AUTH_NONE);
    ASSERT_EQ(QUILIscsiConfTargetAdd(&t), 0);
    t = Target(3, "second", QUIL_ISCSI_AUTH_MUTUAL_CHAP);
    ASSERT_EQ(QUILIscsiConfTargetAdd(&t), 0);
    const std::string text = ReadFile(dir_.path() + QUIL_ISCSI_TARGET_CONF);
    // find equal to rfind means the section header occurs once: the second add replaced tid 3's
    // section instead of appending another.
    EXPECT_EQ(text.find("[iSCSI_T3]"), text.rfind("[iSCSI_T3]")) << text;
    EXPECT_EQ(Value(QUIL_ISCSI_TARGET_CONF, "iSCSI_T3", "name"), "second");
    // Mutual CHAP sets both authen and mutual to yes. bkp_obj is written as 0 even though Target
    // never sets it.
    EXPECT_EQ(Value(QUIL_ISCSI_TARGET_CONF, "iSCSI_T3", "authen"), "yes");
    EXPECT_EQ(Value(QUIL_ISCSI_TARGET_CONF, "iSCSI_T3", "mutual"), "yes");
    EXPECT_EQ(Value(QUIL_ISCSI_TARGET_CONF, "iSCSI_T3", "max_sessions"), "4");
    EXPECT_EQ(Value(QUIL_ISCSI_TARGET_CONF, "iSCSI_T3", "bkp_obj"), "0");
    EXPECT_NE(text.find("\tenabled=yes\n"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(stat((dir_.path() + QUIL_ISCSI_TARGET_CONF).c_str(), &st), 0);
    // The target file holds CHAP passwords and is expected to be readable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // CHAP passwords
    EXPECT_EQ(QUILIscsiIsTargetNameExist("second"), 1);
    // The name lookup sees only the values now in the file, so the replaced name "first" is gone.
    EXPECT_EQ(QUILIscsiIsTargetNameExist("first"), 0);
}

// Paths under /volumeN with N being digits, including /volumeUSB1, are LUN files. A name that
// merely starts with dots, like "..img", is still a file. Empty and null paths count as devices,
// and a relative or foreign path is unknown. Any "." or ".." component, empty component, trailing
// slash, missing file part, missing or non-digit volume suffix, or backslash makes the path bad,
// and so does ".." after /dev.
TEST(IscsiLunPath, KindOfTheRootPath) {
    const struct {
        const char *path;
        int kind;
    } cases[] = {
        {"/volume1/.@iscsi/lun1.img", QUIL_ISCSI_LUN_FILE},
        {"/volume12/a/b/c.img", QUIL_ISCSI_LUN_FILE},
        {"/volumeUSB1/usbshare/lun.img", QUIL_ISCSI_LUN_FILE},
        {"/volume1/..img", QUIL_ISCSI_LUN_FILE},
        {"/dev/sdb3", QUIL_ISCSI_LUN_DEVICE},
        {"", QUIL_ISCSI_LUN_DEVICE},
        {nullptr, QUIL_ISCSI_LUN_DEVICE},
        {"/mnt/x", QUIL_ISCSI_LUN_UNKNOWN},
        {"volume1/lun.img", QUIL_ISCSI_LUN_UNKNOWN},
        {"/volume1/../../etc/shadow", QUIL_ISCSI_LUN_BAD_PATH},
        {"/volume1/a/../../../etc/shadow", QUIL_ISCSI_LUN_BAD_PATH},
        {"/volume1/..", QUIL_ISCSI_LUN_BAD_PATH},
        {"/volume1/./lun.img", QUIL_ISCSI_LUN_BAD_PATH},
        {"/volume1//lun.img", QUIL_ISCSI_LUN_BAD_PATH},
        {"/volume1/lun/", QUIL_ISCSI_LUN_BAD_PATH},
        {"/volume1/", QUIL_ISCSI_LUN_BAD_PATH},
        {"/volume1", QUIL_ISCSI_LUN_BAD_PATH},
        {"/volume/lun.img", QUIL_ISCSI_LUN_BAD_PATH},
        {"/volume1x-/lun.img", QUIL_ISCSI_LUN_BAD_PATH},
        {"/volume1\\/lun.img", QUIL_ISCSI_LUN_BAD_PATH},
        {"/dev/../etc/shadow", QUIL_ISCSI_LUN_BAD_PATH},
        {"/dev/", QUIL_ISCSI_LUN_BAD_PATH},
    };
    for (const auto &c : cases) {
        // A null char* must not be streamed, so "NULL" is printed in its place.
        EXPECT_EQ(QUILIscsiLunPathKind(c.path), c.kind) << (c.path != nullptr ? c.path : "NULL");
    }
}

TEST_F(IscsiConf, LunWhoseRootPathLeavesItsVolumeIsRefused) {
    QUILISCSILUN lun{};
    lun.lid = 4;
    std::snprintf(lun.name, sizeof lun.name, "iqn.x:lun");
    std::snprintf(lun.rootpath, sizeof lun.rootpath, "/volume1/../../etc/shadow");
    // The error is cleared first, so the check below cannot pass on a code left over from an
    // earlier call.
    QLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(QUILIscsiConfLunAdd(&lun), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    // The path is refused before anything is written: the LUN file is never created.
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("usr/quil/etc/iscsi_lun.conf")));
}

TEST_F(IscsiConf, LunMappingAndAccessEntries) {
    QUILISCSILUN lun{};
    lun.lid = 2;
    // 10 × 1024³ = 10737418240, the value expected under bytes. The ULL keeps the product from
    // overflowing int.
    lun.size = 10ULL * 1024 * 1024 * 1024;
    std::snprintf(lun.name, sizeof lun.name, "iqn.x:lun");
    std::snprintf(lun.rootpath, sizeof lun.rootpath, "/volume1/iscsi/lun2.img");
    ASSERT_EQ(QUILIscsiConfLunAdd(&lun), 0);
    EXPECT_EQ(Value(QUIL_ISCSI_LUN_CONF, "iSCSI_L2", "bytes"), "10737418240");
    EXPECT_EQ(Value(QUIL_ISCSI_LUN_CONF, "iSCSI_L2", "pre_alloc"), "no");
    EXPECT_EQ(Value(QUIL_ISCSI_LUN_CONF, "iSCSI_L2", "vaai_support"), "no");
    // The mapping section name is built from target 1 and LUN id 2. The third argument is stored
    // as lun.
    ASSERT_EQ(QUILIscsiConfMappingAdd(1, 2, 0), 0);
    EXPECT_EQ(Value(QUIL_ISCSI_MAPPING_CONF, "iSCSI_MAP_T1_L2", "lun"), "0");
    ASSERT_EQ(QUILIscsiConfAclAdd(1, "iqn.1991-05.com.example:host", 3), 0);
    ASSERT_EQ(QUILIscsiConfAclAdd(1, "iqn.other", 1), 0);
    // Target 11's ACL shares the text "iSCSI_ACL_T1" as a prefix with target 1's. The removal
    // below must leave it alone.
    ASSERT_EQ(QUILIscsiConfAclAdd(11, "iqn.other", 1), 0);
    EXPECT_EQ(Value(QUIL_ISCSI_ACL_CONF, "iSCSI_ACL_T1_iqn.1991-05.com.example:host", "authority"), "3");
    // An initiator containing ']' would end the section header early, so it is refused.
    EXPECT_EQ(QUILIscsiConfAclAdd(1, "bad]name", 1), -1);

    // Removing a target without a section succeeds and drops its entries only.
    QUILISCSITARGET t = Target(1, "t", 0);
    // Target 1 never got a section, yet its removal succeeds and takes only its own ACL entries
    // with it.
    ASSERT_EQ(QUILIscsiConfTargetRemove(&t), 0);
    EXPECT_EQ(Value(QUIL_ISCSI_ACL_CONF, "iSCSI_ACL_T1_iqn.other", "authority"), "<absent>");
    EXPECT_EQ(Value(QUIL_ISCSI_ACL_CONF, "iSCSI_ACL_T11_iqn.other", "authority"), "1");
    ASSERT_EQ(QUILIscsiConfLunRemove(&lun), 0);
    EXPECT_EQ(Value(QUIL_ISCSI_LUN_CONF, "iSCSI_L2", "bytes"), "<absent>");
    EXPECT_EQ(QUILIscsiConfAclRemove(11, "iqn.other"), 0);
    // Removing an ACL that is already gone still returns 0, so repeating a removal is not an
    // error.
    EXPECT_EQ(QUILIscsiConfAclRemove(11, "iqn.other"), 0);
}

// Many objects of a kind in one rewrite of its file: the file ends as the
// one-by-one adds leave it (a section the file has is replaced where it
// stands, the others are appended in order, an object named twice keeps its
// later values); one refused object writes nothing.
TEST_F(IscsiConf, ManyObjectsOfAKindGoInOneRewriteAsOneByOne) {
    // tid 2 appears twice, so its second values must win. tid 1 already has a section in the
    // starting file and must be replaced in place.
    const std::vector<QUILISCSITARGET> targets = {Target(2, "two", QUIL_ISCSI_AUTH_NONE),
                                                  Target(1, "one", QUIL_ISCSI_AUTH_CHAP),
                                                  Target(3, "three", QUIL_ISCSI_AUTH_NONE),
                                                  Target(2, "two again", QUIL_ISCSI_AUTH_MUTUAL_CHAP)};
    // The ACL of target 1 for iqn.a is named twice, first with authority 3, then with 2.
    const std::vector<quil::iscsi::Acl> acls = {{1, "iqn.a", 3}, {2, "iqn.b", 1}, {1, "iqn.a", 2}};
    const std::vector<quil::iscsi::Mapping> mappings = {{1, 1, 0}, {2, 5, 1}};
    // The files as the one-by-one adds leave them, from a target file that
    // has target 1 already and ends without a newline.
    const std::string etc = dir_.Path("usr/quil/etc/");
    // Resets etc to a target file with an existing T1 section, a comment, an unrelated section and
    // no final newline, so both runs start from the same bytes.
    const auto start = [&] {
        std::filesystem::remove_all(etc);
        std::filesystem::create_directories(etc);
        test_support::WriteFile(etc + "iscsi_target.conf", "# targets\n[iSCSI_T1]\n\tname=old\n# kept\n[other]\n\tk=v");
    };
    start();
    for (const QUILISCSITARGET &t : targets) {
        ASSERT_EQ(QUILIscsiConfTargetAdd(&t), 0);
    }
    for (const quil::iscsi::Acl &a : acls) {
        ASSERT_EQ(QUILIscsiConfAclAdd(a.tid, a.initiator.c_str(), a.authority), 0);
    }
    for (const quil::iscsi::Mapping &m : mappings) {
        ASSERT_EQ(QUILIscsiConfMappingAdd(m.tid, m.lid, m.lun), 0);
    }
    const std::vector<std::string> names = {"iscsi_target.conf", "iscsi_acl.conf", "iscsi_mapping.conf"};
    std::vector<std::string> oneByOne;
    for (const std::string &name : names) {
        oneByOne.push_back(ReadFile(etc + name));
    }

    start();
    // Counters are set on each file before the batch calls. The check below expects exactly one
    // rename per file, so each batch rewrote its file once.
    std::vector<std::unique_ptr<test_support::RenameCounter>> renames;
    for (const std::string &name : names) {
        renames.push_back(std::make_unique<test_support::RenameCounter>(etc, name));
    }
    ASSERT_EQ(quil::iscsi::TargetsAdd(targets), 0);
    ASSERT_EQ(quil::iscsi::AclsAdd(acls), 0);
    ASSERT_EQ(quil::iscsi::MappingsAdd(mappings), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(ReadFile(etc + names[i]), oneByOne[i]);
        EXPECT_EQ(renames[i]->Renames(), 1);
    }
    EXPECT_EQ(Value(QUIL_ISCSI_TARGET_CONF, "iSCSI_T2", "name"), "two again");
    struct stat st {};
    ASSERT_EQ(stat((etc + "iscsi_acl.conf").c_str(), &st), 0);
    // The ACL file keeps mode 0644, unlike the target file's 0600.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    const std::string acl = ReadFile(etc + "iscsi_acl.conf");
    // One bad initiator makes the whole batch fail, and the ACL file stays byte for byte as
    // before. A bad LUN root path likewise creates no LUN file.
    EXPECT_EQ(quil::iscsi::AclsAdd({{4, "iqn.c", 1}, {5, "bad]name", 1}}), -1);
    EXPECT_EQ(ReadFile(etc + "iscsi_acl.conf"), acl);
    QUILISCSILUN lun{};
    std::snprintf(lun.rootpath, sizeof lun.rootpath, "/volume1/../../etc/shadow");
    EXPECT_EQ(quil::iscsi::LunsAdd({lun}), -1);
    EXPECT_FALSE(std::filesystem::exists(etc + "iscsi_lun.conf"));
}

// A newline in the password would put an extra bkp_obj line into the section, so the add is
// refused. A null target is refused as well, and the target file is never created.
TEST_F(IscsiConf, ValuesCannotAddKeyLines) {
    QUILISCSITARGET t = Target(5, "t", QUIL_ISCSI_AUTH_CHAP);
    std::snprintf(t.password, sizeof t.password, "pw\nbkp_obj=1");
    EXPECT_EQ(QUILIscsiConfTargetAdd(&t), -1);
    EXPECT_EQ(QUILIscsiConfTargetAdd(nullptr), -1);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + QUIL_ISCSI_TARGET_CONF));
}

// Objects planted in "/tmp" at the names of the storage-space lock's
// directories or files: the lock is taken on a file of root's, mode 0600, in
// directories of root's that nobody else can write, made afresh; nothing is
// created or changed through a link.
class SpaceLockPlanted : public IscsiConf,
                         public ::testing::WithParamInterface<std::tuple<const char *, test_support::PlantCase>> {};

// Runs only as root. tmp is made sticky and world-writable like the real /tmp. An object is
// planted at the parameter's path, and a canary under etc detects writes through links. The
// watchdog catches a lock call that hangs on the plant.
TEST_P(SpaceLockPlanted, TheLockIsTakenOnAFileOfRoots) {
    if (!test_support::RunningAsRoot()) {
        GTEST_SKIP() << "planting another user's file needs root";
    }
    const auto &[path, plant] = GetParam();
    ASSERT_EQ(chmod(dir_.Path("tmp").c_str(), 01777), 0);
    std::filesystem::create_directories(std::filesystem::path(dir_.Path(path)).parent_path());
    const test_support::Canary canary(dir_.Path("etc"));
    test_support::PlantAt(plant.plant, dir_.Path(path), canary);
    const test_support::Watchdog watchdog;
    ASSERT_EQ(QUILSpaceLock(QUIL_SPACE_LOCK_ISCSI_TARGET, 0), 0);
    EXPECT_FALSE(watchdog.fired());
    EXPECT_EQ(QUILSpaceUnlock(QUIL_SPACE_LOCK_ISCSI_TARGET), 0);
    for (const char *dir : {"tmp/space", "tmp/space/lock"}) {
        struct stat st {};
        // lstat, so a link planted at the directory's name is seen as a link and not followed.
        ASSERT_EQ(lstat(dir_.Path(dir).c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
        EXPECT_EQ(st.st_uid, geteuid()) << dir;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
    }
    EXPECT_TRUE(test_support::IsOwnFile(dir_.Path("tmp/space/lock/space_16"), 0600));
    EXPECT_TRUE(canary.Intact());
}

constexpr const char *kSpaceLockNames[] = {"tmp/space", "tmp/space/lock", "tmp/space/lock/space_16"};

INSTANTIATE_TEST_SUITE_P(Plants, SpaceLockPlanted,
                         ::testing::Combine(::testing::ValuesIn(kSpaceLockNames),
                                            ::testing::ValuesIn(test_support::kPlantCases)),
                         [](const auto &info) {
                             // Drops the leading "tmp/" and turns slashes into underscores to make
                             // a valid test name. For example, "tmp/space/lock" with plant name X
                             // becomes "space_lock_X".
                             std::string name = std::string(std::get<0>(info.param)).substr(4) + "_" +
                                                std::get<1>(info.param).name;
                             for (char &c : name) {
                                 c = c == '/' ? '_' : c;
                             }
                             return name;
                         });

// This process holds the LUN lock throughout. The target change must still be blocked only by the
// target lock, which is held elsewhere.
TEST_F(IscsiConf, ChangesWaitForTheStorageSpaceLock) {
    ASSERT_EQ(QUILSpaceLock(QUIL_SPACE_LOCK_ISCSI_LUN, 0), 0);
    // Another process holding the target lock: the target change fails after
    // the time-out, the LUN lock taken here is untouched by it.
    const std::string lockFile = dir_.path() + "/tmp/space/lock/space_16";
    // The lock file is created beforehand with mode 0600, so the holder has a file to take its
    // exclusive flock on.
    const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    test_support::LockHolder holder(lockFile, LOCK_EX);
    ASSERT_TRUE(holder.held());
    // Asking for target and ACL together fails with a lock error while the target file is held.
    EXPECT_EQ(QUILSpaceLock(QUIL_SPACE_LOCK_ISCSI_TARGET | QUIL_SPACE_LOCK_ISCSI_ACL, 0), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_LOCK);
    // The ACL lock was given back by the failed call.
    EXPECT_EQ(QUILSpaceLock(QUIL_SPACE_LOCK_ISCSI_ACL, 0), 0);
    // Retaking and releasing the ACL lock shows the failed combined call did not keep it.
    EXPECT_EQ(QUILSpaceUnlock(QUIL_SPACE_LOCK_ISCSI_ACL), 0);
    holder.Release();
    QUILISCSITARGET t = Target(1, "t", 0);
    // Once the holder lets go, the target add succeeds even though this process still holds the
    // LUN lock, so the locks are kept per kind.
    EXPECT_EQ(QUILIscsiConfTargetAdd(&t), 0);
    EXPECT_EQ(QUILSpaceUnlock(QUIL_SPACE_LOCK_ISCSI_LUN), 0);
}

}  // namespace
