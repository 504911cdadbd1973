/*
 * Tests for the record layer of the library's database wrapper: opening and closing a file,
 * storing, fetching and deleting records, and how they lie on disk. Most cases run on the
 * DatabaseTest fixture and use its db_, path_, dir_, Set, Reopen, Close and Walk. The rest open
 * their own files under a TempDir. Tests that name absolute paths such as "/var/db/users.db" point
 * UPDATER_ROOT at the temporary directory, since their checks find the file and the log under
 * root.Path(...). Several tests reset the error with QLIBCErrSet(0, nullptr, 0) first, so an
 * earlier code cannot pass the check.
 */
#include <db_185.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bdb/bdb_internal.h"
#include "bdb_fixture.h"
#include "qlib/base/raii.h"
#include "qlib/bdb.h"
#include "qlib/error.h"
#include "test_support/planted.h"
#include "test_support/temp_dir.h"

namespace {

using bdb_test::DatabaseTest;
using bdb_test::StoredKey;

// Fetches the value of a text key, passing its length plus one so the terminating NUL is part of
// the key, as the other calls here do. A failure comes back as a string holding the error code, so
// a failed EXPECT_EQ shows why. pData starts null so the call supplies the buffer, and owner frees
// it after the cbData bytes are copied.
std::string GetValue(QLIBDB *db, const std::string &key) {
    void *pData = nullptr;
    int cbData = 0;
    if (QLIBCBdbGet(db, key.c_str(), static_cast<int>(key.size() + 1), &pData, &cbData) != 0) {
        return "<error " + std::to_string(QLIBCErrGet()) + ">";
    }
    const qlib::MallocPtr<void> owner(pData);
    return std::string(static_cast<char *>(pData), static_cast<size_t>(cbData));
}

// ---- Open and close ---------------------------------------------------------

TEST(BdbOpen, CreatesTheFileReadableByEveryoneAndWritableByRootOnly) {
    test_support::TempDir dir;
    const std::string path = dir.Path("new.db");
    QLIBDB *db = QLIBCBdbOpen(path.c_str(), O_RDWR | O_CREAT, 1);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(QLIBCBdbClose(db), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mode is checked only when running as root; masking with 07777 keeps the permission,
    // setuid, setgid and sticky bits and drops the file type.
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_mode & 07777, 0644U);
    }
}

TEST(BdbOpen, ReportsAMissingFile) {
    test_support::TempDir dir;
    // Without O_CREAT a missing file is reported as QLIB_ERR_DB_MISSING, and the failed open must
    // leave no empty file behind.
    EXPECT_EQ(QLIBCBdbOpen(dir.Path("absent.db").c_str(), O_RDWR, 1), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_DB_MISSING);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("absent.db")));
}

TEST(BdbOpen, RemovesAFileThatIsNotADatabase) {
    test_support::TempDir root;
    const test_support::ScopedEnv env("UPDATER_ROOT", root.path());
    const std::string path = root.Path("var/db/users.db");
    // A text file sits where the database should be; the empty messages file lets the test read
    // back the line the library logs.
    test_support::WriteFile(path, "root:x:0:0:root:/root:/bin/sh\n");
    test_support::WriteFile(root.Path("var/log/messages"), "");
    // The name given is absolute, yet the file and log checked are under root, so the name is
    // resolved under UPDATER_ROOT.
    EXPECT_EQ(QLIBCBdbOpen("/var/db/users.db", O_RDWR | O_CREAT, 1), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_DB_INVALID);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_NE(test_support::ReadFile(root.Path("var/log/messages"))
                  .find("[/var/db/users.db] format error, remove it."),
              std::string::npos);
}

TEST(BdbOpen, ReportsOtherFailuresAsOpenFailures) {
    test_support::TempDir root;
    const test_support::ScopedEnv env("UPDATER_ROOT", root.path());
    // A directory at the name is neither missing nor a bad database: it yields QLIB_ERR_OPEN and,
    // unlike the text file above, is left in place.
    std::filesystem::create_directories(root.Path("var/db/dir.db"));
    test_support::WriteFile(root.Path("var/log/messages"), "");
    EXPECT_EQ(QLIBCBdbOpen("/var/db/dir.db", O_RDWR, 1), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
    EXPECT_TRUE(std::filesystem::is_directory(root.Path("var/db/dir.db")));
    EXPECT_NE(test_support::ReadFile(root.Path("var/log/messages")).find("dbopen failed."), std::string::npos);
}

TEST(BdbOpen, RefusesAMissingName) {
    // A null name and an empty one are both refused; the error is reset before each, so the second
    // case cannot pass on the first one's code.
    for (const char *name : {static_cast<const char *>(nullptr), ""}) {
        QLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(QLIBCBdbOpen(name, O_RDWR | O_CREAT, 1), nullptr);
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    }
}

// A database in a shared directory ("/tmp/.db.user") at whose name another
// user planted something: Berkeley DB opens by name, so the name is looked at
// first. An open that may make the database removes what was planted and
// makes it afresh; any other open refuses it. Nothing is read, written, made
// or given a mode through the name.
class BdbOpenPlanted : public ::testing::TestWithParam<test_support::PlantCase> {
protected:
    // Runs before each planted case. It gives the root a log to read back and a tmp directory with
    // mode 01777, world-writable and sticky like a real /tmp. It then plants the case's object at
    // path_, with canary_ set on the root's etc.
    void SetUp() override {
        if (!test_support::RunningAsRoot()) {
            GTEST_SKIP() << "planting another user's file needs root";
        }
        test_support::WriteFile(root_.Path("var/log/messages"), "");
        std::filesystem::create_directories(root_.Path("tmp"));
        ASSERT_EQ(chmod(root_.Path("tmp").c_str(), 01777), 0);
        test_support::PlantAt(GetParam().plant, path_, canary_);
    }

    // Members are built in declaration order, so root_ exists before env_, canary_ and path_ take
    // its paths, and env_ keeps UPDATER_ROOT on it for the whole test.
    test_support::TempDir root_;
    const test_support::ScopedEnv env_{"UPDATER_ROOT", root_.path()};
    const test_support::Canary canary_{root_.Path("etc")};
    const std::string path_ = root_.Path("tmp/.db.user");
};

// Opening with O_RDWR alone may not make a database, so the plant must be refused. The open fails
// with QLIB_ERR_OPEN, and the watchdog must not have fired. The canary and the plant stay as they
// were, and the log names what was found at .db.user.
TEST_P(BdbOpenPlanted, IsRefusedByAnOpenThatMakesNothing) {
    const test_support::Watchdog watchdog;
    EXPECT_EQ(QLIBCBdbOpen("/tmp/.db.user", O_RDWR, 0), nullptr);
    EXPECT_FALSE(watchdog.fired());
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
    EXPECT_TRUE(canary_.Intact());
    EXPECT_TRUE(test_support::StillPlanted(GetParam().plant, path_));
    EXPECT_NE(test_support::ReadFile(root_.Path("var/log/messages")).find("[/tmp/.db.user] .db.user is "),
              std::string::npos);
}

// With O_CREAT the plant is removed and a fresh database made. A record is written and the file
// closed, after which IsOwnFile must hold for path_ with mode 0644 and the canary must be intact.
TEST_P(BdbOpenPlanted, IsReplacedByAnOpenThatMakesTheDatabase) {
    const test_support::Watchdog watchdog;
    QLIBDB *db = QLIBCBdbOpen("/tmp/.db.user", O_RDWR | O_CREAT, 0);
    EXPECT_FALSE(watchdog.fired());
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(QLIBCBdbSet(db, "key", 4, "value", 6), 0);
    EXPECT_EQ(QLIBCBdbClose(db), 0);
    EXPECT_TRUE(canary_.Intact());
    EXPECT_TRUE(test_support::IsOwnFile(path_, 0644));
}

INSTANTIATE_TEST_SUITE_P(Plants, BdbOpenPlanted, ::testing::ValuesIn(test_support::kPlantCases),
                         test_support::PlantCaseName);

// An existing database of root's in a shared directory is opened, and gets
// the databases' mode on its descriptor.
TEST(BdbOpen, TakesItsOwnDatabaseInASharedDirectory) {
    test_support::TempDir root;
    const test_support::ScopedEnv env("UPDATER_ROOT", root.path());
    std::filesystem::create_directories(root.Path("tmp"));
    ASSERT_EQ(chmod(root.Path("tmp").c_str(), 01777), 0);
    // O_EXCL guarantees the test made this file itself, so the later open without O_CREAT meets
    // the library's own database.
    QLIBDB *db = QLIBCBdbOpen("/tmp/.db.user", O_RDWR | O_CREAT | O_EXCL, 0);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(QLIBCBdbSet(db, "key", 4, "value", 6), 0);
    ASSERT_EQ(QLIBCBdbClose(db), 0);
    // Widening the mode to 0666 sets up the final check: after reopening and closing, under root
    // the file is back to 0644.
    ASSERT_EQ(chmod(root.Path("tmp/.db.user").c_str(), 0666), 0);
    db = QLIBCBdbOpen("/tmp/.db.user", O_RDWR, 0);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(GetValue(db, "key"), std::string("value", 6));
    EXPECT_EQ(QLIBCBdbClose(db), 0);
    if (geteuid() == 0) {
        EXPECT_TRUE(test_support::IsOwnFile(root.Path("tmp/.db.user"), 0644));
    }
}

TEST(BdbClose, ReportsACloseThatFailed) {
    test_support::TempDir dir;
    const std::string path = dir.Path("closing.db");
    QLIBDB *db = QLIBCBdbOpen(path.c_str(), O_RDWR | O_CREAT, 1);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(QLIBCBdbSet(db, "key", 4, "value", 6), 0);
    // The file is gone from under the database: its last write cannot happen.
    ASSERT_EQ(close(db->db->fd(db->db)), 0);
    // With the descriptor closed, the write made when closing cannot happen, and QLIBCBdbClose
    // reports -1 with QLIB_ERR_WRITE.
    EXPECT_EQ(QLIBCBdbClose(db), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_WRITE);
}

TEST(BdbClose, RefusesNull) {
    EXPECT_EQ(QLIBCBdbClose(nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

TEST_F(DatabaseTest, RecordsSurviveReopening) {
    Set("alice", "uid=1000");
    Reopen(1);
    EXPECT_EQ(GetValue(db_, "alice"), "uid=1000");
}

// ---- Get and set -------------------------------------------------------------

TEST_F(DatabaseTest, GetReturnsExactlyTheStoredBytes) {
    // 70000 bytes is past 65535, and i * 7 + i / 300 gives a varied pattern that includes NULs.
    // For example, byte 0 is 0, and byte 300 is 2100 + 1 = 2101, stored as 53.
    std::string binary(70000, '\0');
    for (size_t i = 0; i < binary.size(); ++i) {
        binary[i] = static_cast<char>(i * 7 + i / 300);
    }
    const std::vector<std::string> values = {"", "x", std::string("a\0b\0", 4), binary};
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string key = "key" + std::to_string(i);
        Set(key, values[i]);
        EXPECT_EQ(GetValue(db_, key), values[i]) << key;
    }
}

TEST_F(DatabaseTest, ValuesAreStoredScrambledAndKeysAsTheyAre) {
    const std::string value = "secret value 0123456789";
    Set("plain-key", value);
    Close();

    // With the fixture's handle closed, the file is read directly through the db 1.85 interface as
    // a B-tree, looking the key up exactly as StoredKey gives it.
    DB *raw = dbopen(path_.c_str(), O_RDONLY, 0, DB_BTREE, nullptr);
    ASSERT_NE(raw, nullptr);
    const std::string key = StoredKey("plain-key");
    DBT k{const_cast<char *>(key.data()), key.size()};
    DBT d{};
    ASSERT_EQ(raw->get(raw, &k, &d, 0), 0);
    const std::string stored(static_cast<char *>(d.data), d.size);
    raw->close(raw);

    // The stored value has the plain value's length but other bytes, and a second Scramble
    // restores it. So values are scrambled byte for byte, while the key was found as given.
    ASSERT_EQ(stored.size(), value.size());
    EXPECT_NE(stored, value);
    std::string unscrambled(stored.size(), '\0');
    qlib::bdb::Scramble(stored.data(), static_cast<int>(stored.size()), unscrambled.data(),
                        static_cast<int>(unscrambled.size()));
    EXPECT_EQ(unscrambled, value);
}

// The caller passes a malloc'd 8-byte block; the 5000-byte value makes QLIBCBdbGet grow it, update
// pData and set cbData to 5000.
TEST_F(DatabaseTest, GetGrowsTheCallersBuffer) {
    Set("user", std::string(5000, 'v'));
    int cbData = 8;
    void *pData = std::malloc(static_cast<size_t>(cbData));
    ASSERT_EQ(QLIBCBdbGet(db_, "user", 5, &pData, &cbData), 0);
    EXPECT_EQ(cbData, 5000);
    EXPECT_EQ(std::string(static_cast<char *>(pData), 5000), std::string(5000, 'v'));
    // A shorter value reuses the block.
    Set("short", "ab");
    // The block already holds 5000 bytes, so the 2-byte value fits: the same pointer comes back
    // with cbData set to 2, and the caller still frees it.
    void *const before = pData;
    ASSERT_EQ(QLIBCBdbGet(db_, "short", 6, &pData, &cbData), 0);
    EXPECT_EQ(pData, before);
    EXPECT_EQ(std::string(static_cast<char *>(pData), static_cast<size_t>(cbData)), "ab");
    std::free(pData);
}

TEST_F(DatabaseTest, GetReportsAnAbsentKey) {
    void *pData = nullptr;
    int cbData = 0;
    EXPECT_EQ(QLIBCBdbGet(db_, "nobody", 7, &pData, &cbData), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    // On a miss the buffer pointer stays null, so there is nothing to free.
    EXPECT_EQ(pData, nullptr);
}

// The fixture's file keeps repeated keys: both Sets add a record, Get returns the earlier one, and
// the walk sees both in the order they were set.
TEST_F(DatabaseTest, OrdinaryKeysKeepEveryRecordAndGetReturnsTheFirst) {
    Set("group", "first");
    Set("group", "second");
    EXPECT_EQ(GetValue(db_, "group"), "first");
    const std::vector<bdb_test::Record> records = Walk(QLIB_CURSOR_FIRST, QLIB_CURSOR_NEXT, 0);
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].value, "first");
    EXPECT_EQ(records[1].value, "second");
}

TEST_F(DatabaseTest, WithoutDuplicatesASetReplaces) {
    // Whether keys may repeat is fixed when the file is created.
    Close();
    // Reopening at a new path with 0 makes a fresh file in which a second Set overwrites, leaving
    // one record.
    path_ = dir_.Path("unique.db");
    Reopen(0);
    Set("share", "old");
    Set("share", "new");
    EXPECT_EQ(GetValue(db_, "share"), "new");
    EXPECT_EQ(Walk(QLIB_CURSOR_FIRST, QLIB_CURSOR_NEXT, 0).size(), 1U);
}

TEST_F(DatabaseTest, BookkeepingKeysStayUnique) {
    // This key stays single even in the fixture's file, which repeats ordinary keys: the second
    // Set replaces the first.
    Set("#OWN@RECORD", "one");
    Set("#OWN@RECORD", "two");
    EXPECT_EQ(GetValue(db_, "#OWN@RECORD"), "two");
    EXPECT_EQ(Walk(QLIB_CURSOR_FIRST, QLIB_CURSOR_NEXT, 0).size(), 1U);
}

TEST_F(DatabaseTest, RecordOperationsRefuseBadArguments) {
    void *pData = nullptr;
    int cbData = 0;
    struct Case {
        const char *what;
        std::function<int()> call;
    };
    // Each case breaks one argument: a null handle, key, buffer, size pointer or data, a key
    // length of 0, or a negative data size.
    const Case cases[] = {
        {"get without handle", [&] { return QLIBCBdbGet(nullptr, "k", 2, &pData, &cbData); }},
        {"get without key", [&] { return QLIBCBdbGet(db_, nullptr, 2, &pData, &cbData); }},
        {"get with empty key", [&] { return QLIBCBdbGet(db_, "k", 0, &pData, &cbData); }},
        {"get without buffer", [&] { return QLIBCBdbGet(db_, "k", 2, nullptr, &cbData); }},
        {"get without size", [&] { return QLIBCBdbGet(db_, "k", 2, &pData, nullptr); }},
        {"set without handle", [&] { return QLIBCBdbSet(nullptr, "k", 2, "v", 1); }},
        {"set without key", [&] { return QLIBCBdbSet(db_, nullptr, 2, "v", 1); }},
        {"set without data", [&] { return QLIBCBdbSet(db_, "k", 2, nullptr, 1); }},
        {"set with negative size", [&] { return QLIBCBdbSet(db_, "k", 2, "v", -1); }},
        {"delete without handle", [&] { return QLIBCBdbDelete(nullptr, "k", 2); }},
        {"delete with empty key", [&] { return QLIBCBdbDelete(db_, "k", 0); }},
    };
    for (const Case &c : cases) {
        QLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT) << c.what;
    }
    // No refused call may allocate into pData or write a record.
    EXPECT_EQ(pData, nullptr);
    EXPECT_TRUE(Walk(QLIB_CURSOR_FIRST, QLIB_CURSOR_NEXT, 0).empty());
}

// ---- Delete ------------------------------------------------------------------

TEST_F(DatabaseTest, DeleteRemovesEveryRecordOfTheKey) {
    Set("member", "a");
    Set("member", "b");
    Set("other", "c");
    // The length 7 counts the NUL of "member"; both records under that key go, and only "other"
    // remains.
    ASSERT_EQ(QLIBCBdbDelete(db_, "member", 7), 0);
    const std::vector<bdb_test::Record> records = Walk(QLIB_CURSOR_FIRST, QLIB_CURSOR_NEXT, 0);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].key, StoredKey("other"));
}

TEST_F(DatabaseTest, DeleteReportsAnAbsentKey) {
    EXPECT_EQ(QLIBCBdbDelete(db_, "member", 7), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
}

}  // namespace
