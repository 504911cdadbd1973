/*
 * Tests for the bookkeeping records kept inside a database: the configuration sync time, the
 * deprecated marker, and a per-file sync time. The per-file time holds a source file's
 * modification time under the key "#QUIL@SYNC@TIME@" followed by the file name.
 * QLIBCBdbIsNeedToRebuild and QLIBCBdbFileIsChanged compare against these stored values. Because
 * the fixture's file repeats ordinary keys, several tests walk it to show each bookkeeping record
 * stays single. The last test checks that every argument check logs its condition text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "bdb/bdb_internal.h"
#include "bdb_fixture.h"
#include "qlib/bdb.h"
#include "qlib/error.h"
#include "test_support/temp_dir.h"

namespace {

using bdb_test::DatabaseTest;

// Sets both the access and the modification time to the given whole second. Because ASSERT_EQ sits
// in a void helper, a failure ends only this helper, not the calling test.
void SetModificationTime(const std::string &path, time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A second set replaces the first, so one record remains, and a negative value survives the round
// trip. With pValue null, the get allocates the int and the caller frees it.
TEST_F(DatabaseTest, ConfSyncTimeRoundTripAndStaysUnique) {
    ASSERT_EQ(QLIBCBdbConfSyncTimeSet(db_, 1000), 0);
    ASSERT_EQ(QLIBCBdbConfSyncTimeSet(db_, -2000), 0);
    int *pValue = nullptr;
    ASSERT_EQ(QLIBCBdbConfSyncTimeGet(db_, &pValue), 0);
    ASSERT_NE(pValue, nullptr);
    EXPECT_EQ(*pValue, -2000);
    std::free(pValue);
    EXPECT_EQ(Walk(QLIB_CURSOR_FIRST, QLIB_CURSOR_NEXT, 0).size(), 1U);
}

// With pValue already pointing at an int, the get writes into it and leaves the pointer unchanged.
TEST_F(DatabaseTest, ConfSyncTimeGetFillsTheCallersInt) {
    ASSERT_EQ(QLIBCBdbConfSyncTimeSet(db_, 77), 0);
    int value = 0;
    int *pValue = &value;
    ASSERT_EQ(QLIBCBdbConfSyncTimeGet(db_, &pValue), 0);
    EXPECT_EQ(pValue, &value);
    EXPECT_EQ(value, 77);
}

// With no record, the get fails with QLIB_ERR_NOT_FOUND and allocates nothing.
TEST_F(DatabaseTest, ConfSyncTimeGetWithoutRecord) {
    int *pValue = nullptr;
    EXPECT_EQ(QLIBCBdbConfSyncTimeGet(db_, &pValue), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    EXPECT_EQ(pValue, nullptr);
}

// With no sync time stored, the answer is -1. With 500 stored, 500 needs no rebuild and 501 does.
TEST_F(DatabaseTest, IsNeedToRebuildComparesTheSyncTime) {
    EXPECT_EQ(QLIBCBdbIsNeedToRebuild(db_, 500), -1);
    ASSERT_EQ(QLIBCBdbConfSyncTimeSet(db_, 500), 0);
    EXPECT_EQ(QLIBCBdbIsNeedToRebuild(db_, 500), 0);
    EXPECT_EQ(QLIBCBdbIsNeedToRebuild(db_, 501), 1);
}

// Before any set, the get reports -1 with QLIB_ERR_NOT_FOUND. The second set replaces 3 with 1,
// and the file holds only the "#QUIL@DEPRECATED" record.
TEST_F(DatabaseTest, DeprecatedMarker) {
    EXPECT_EQ(QLIBCBdbDeprecatedGet(db_), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    ASSERT_EQ(QLIBCBdbDeprecatedSet(db_, 3), 0);
    ASSERT_EQ(QLIBCBdbDeprecatedSet(db_, 1), 0);
    EXPECT_EQ(QLIBCBdbDeprecatedGet(db_), 1);
    const std::vector<bdb_test::Record> records = Walk(QLIB_CURSOR_FIRST, QLIB_CURSOR_NEXT, 0);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].key, bdb_test::StoredKey("#QUIL@DEPRECATED"));
}

// Each set stores the file's modification time at that moment, overwriting the previous one under
// a key built from the full path.
TEST_F(DatabaseTest, FileSyncTimeRecordsTheModificationTime) {
    const std::string source = dir_.Path("passwd");
    test_support::WriteFile(source, "root:x:0:0\n");
    SetModificationTime(source, 1600000000);
    ASSERT_EQ(QLIBCBdbFileSyncTimeSet(db_, source.c_str()), 0);
    SetModificationTime(source, 1700000000);
    ASSERT_EQ(QLIBCBdbFileSyncTimeSet(db_, source.c_str()), 0);
    int timeSync = 0;
    ASSERT_EQ(QLIBCBdbFileSyncTimeGet(db_, source.c_str(), &timeSync), 0);
    EXPECT_EQ(timeSync, 1700000000);
    const std::vector<bdb_test::Record> records = Walk(QLIB_CURSOR_FIRST, QLIB_CURSOR_NEXT, 0);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].key, bdb_test::StoredKey("#QUIL@SYNC@TIME@" + source));
}

// A name that cannot be stat'ed fails with QLIB_ERR_STAT.
TEST_F(DatabaseTest, FileSyncTimeSetNeedsAnExistingFile) {
    EXPECT_EQ(QLIBCBdbFileSyncTimeSet(db_, dir_.Path("absent").c_str()), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_STAT);
}

TEST_F(DatabaseTest, FileSyncTimeNameLengthLimit) {
    // The key "#QUIL@SYNC@TIME@" + name + NUL holds at most 256 bytes.
    std::string longest = dir_.path() + "/";
    // The prefix is 16 bytes, so a 239-byte name fills the key exactly: 16 + 239 + 1 = 256. One
    // more byte gives 257, which both set and get refuse with QLIB_ERR_BUFFER_TOO_SMALL.
    longest += std::string(239 - longest.size(), 'n');
    test_support::WriteFile(longest, "x");
    EXPECT_EQ(QLIBCBdbFileSyncTimeSet(db_, longest.c_str()), 0);
    int timeSync = 0;
    EXPECT_EQ(QLIBCBdbFileSyncTimeGet(db_, longest.c_str(), &timeSync), 0);

    const std::string tooLong = longest + "n";
    test_support::WriteFile(tooLong, "x");
    EXPECT_EQ(QLIBCBdbFileSyncTimeSet(db_, tooLong.c_str()), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(QLIBCBdbFileSyncTimeGet(db_, tooLong.c_str(), &timeSync), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BUFFER_TOO_SMALL);
}

TEST_F(DatabaseTest, FileSyncTimeGetRefusesAValueOfAnotherSize) {
    // A record written by hand under the sync-time key holds 3 bytes, a size the get does not
    // accept, so it reports QLIB_ERR_READ.
    const std::string key = "#QUIL@SYNC@TIME@/etc/group";
    ASSERT_EQ(QLIBCBdbSet(db_, key.c_str(), static_cast<int>(key.size() + 1), "abc", 3), 0);
    int timeSync = 0;
    EXPECT_EQ(QLIBCBdbFileSyncTimeGet(db_, "/etc/group", &timeSync), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_READ);
}

TEST_F(DatabaseTest, FileIsChanged) {
    const std::string source = dir_.Path("group");
    test_support::WriteFile(source, "users:x:100:\n");
    SetModificationTime(source, 1600000000);
    EXPECT_EQ(QLIBCBdbFileIsChanged(db_, source.c_str(), 0), 1);   // never synchronised

    ASSERT_EQ(QLIBCBdbFileSyncTimeSet(db_, source.c_str()), 0);
    EXPECT_EQ(QLIBCBdbFileIsChanged(db_, source.c_str(), 0), 0);

    SetModificationTime(source, 1600000010);   // touched afterwards
    // The third argument is a tolerance in seconds on the gap between modification and sync time,
    // in either direction. A gap of 10 counts as changed with 9 and unchanged with 10, both
    // forward to 1600000010 and back to 1599999990.
    EXPECT_EQ(QLIBCBdbFileIsChanged(db_, source.c_str(), 0), 1);
    EXPECT_EQ(QLIBCBdbFileIsChanged(db_, source.c_str(), 10), 0);
    EXPECT_EQ(QLIBCBdbFileIsChanged(db_, source.c_str(), 9), 1);
    SetModificationTime(source, 1599999990);   // or set back
    EXPECT_EQ(QLIBCBdbFileIsChanged(db_, source.c_str(), 9), 1);
    EXPECT_EQ(QLIBCBdbFileIsChanged(db_, source.c_str(), 10), 0);
}

TEST(BdbSyncTime, ArgumentChecksAreLogged) {
    test_support::TempDir root;
    // Root is a temporary directory, so the database "/records.db" and the log file stay inside
    // it.
    const test_support::ScopedEnv env("UPDATER_ROOT", root.path());
    QLIBDB *db = QLIBCBdbOpen("/records.db", O_RDWR | O_CREAT, 1);
    ASSERT_NE(db, nullptr);
    int timeSync = 0;
    int *pValue = nullptr;
    struct Case {
        const char *condition;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"((void *)0) != pDb", [&] { return QLIBCBdbConfSyncTimeSet(nullptr, 1); }},
        {"((void *)0) != pDb", [&] { return QLIBCBdbConfSyncTimeGet(nullptr, &pValue); }},
        {"((void *)0) != pDb", [&] { return QLIBCBdbIsNeedToRebuild(nullptr, 1); }},
        {"((void *)0) != pDb", [&] { return QLIBCBdbFileSyncTimeSet(nullptr, "/etc/passwd"); }},
        {"((void *)0) != szFileName", [&] { return QLIBCBdbFileSyncTimeSet(db, nullptr); }},
        {"((void *)0) != pDb", [&] { return QLIBCBdbFileSyncTimeGet(nullptr, "/etc/passwd", &timeSync); }},
        {"NULL != szFileName", [&] { return QLIBCBdbFileSyncTimeGet(db, nullptr, &timeSync); }},
        {"NULL != ptimeSync", [&] { return QLIBCBdbFileSyncTimeGet(db, "/etc/passwd", nullptr); }},
        {"((void *)0) != pDb", [&] { return QLIBCBdbFileIsChanged(nullptr, "/etc/passwd", 0); }},
        {"((void *)0) != szFileName", [&] { return QLIBCBdbFileIsChanged(db, nullptr, 0); }},
    };
    const std::string messages = root.Path("var/log/messages");
    // The log is emptied and the error reset before each call, so each check sees only that call's
    // line and code. The expected text must match the logged condition exactly, whether written as
    // ((void *)0) or as NULL.
    for (const Case &c : cases) {
        test_support::WriteFile(messages, "");
        QLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(c.call(), -1) << c.condition;
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT) << c.condition;
        EXPECT_NE(test_support::ReadFile(messages).find(std::string("Invaild Argument (") + c.condition + ")=[0]"),
                  std::string::npos)
            << c.condition;
    }
    EXPECT_EQ(QLIBCBdbClose(db), 0);
}

}  // namespace
