/*
 * Tests the record database's cursor. It covers forward and backward walks with and without
 * skipping the bookkeeping records whose keys start with "#", positioning at a key, how skipping
 * changes the handle's cursor type, reporting of the database's end, empty values, and argument
 * checks. CursorTest stores five records and a sync time; the sync time adds a sixth record,
 * "#QUIL@SYNC@TIME", which only unskipped walks see. The fixture opens the database allowing
 * duplicate keys, which WalkOverEmptyValues relies on.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bdb/bdb_internal.h"
#include "bdb_fixture.h"
#include "qlib/bdb.h"
#include "qlib/error.h"

namespace {

using bdb_test::DatabaseTest;
using bdb_test::Record;
using bdb_test::StoredKey;

std::vector<std::string> KeysOf(const std::vector<Record> &records) {
    std::vector<std::string> keys;
    for (const Record &record : records) {
        keys.push_back(record.key);
    }
    return keys;
}

class CursorTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        // B-tree order: the "#" keys, then "alice", "bob", "carol".
        Set("bob", "2");
        Set("#INTERNAL", "x");
        Set("alice", "1");
        Set("carol", "3");
        Set("#AAA", "y");
        // Setting the sync time stores its own record, so the unskipped walk meets six keys: two
        // "#" keys, the sync-time key, and three names.
        ASSERT_EQ(QLIBCBdbConfSyncTimeSet(db_, 12345), 0);
    }

    // Reads one record at the handle's current movement.
    Record ReadOne(int bSkipInternal, const std::string &searchKey = "") {
        // The length counts the NUL so that a search key matches keys stored by Set(). pKey is
        // freed after the call, so the search key is copied into a malloc'd buffer.
        int cbKey = static_cast<int>(searchKey.size() + 1);
        void *pKey = nullptr;
        if (!searchKey.empty()) {
            pKey = std::malloc(static_cast<size_t>(cbKey));
            std::memcpy(pKey, searchKey.c_str(), static_cast<size_t>(cbKey));
        }
        void *pData = nullptr;
        int cbData = 0;
        Record record{"<none>", "<none>"};
        if (QLIBCBdbCursorGet(db_, bSkipInternal, &pKey, &cbKey, &pData, &cbData) == 0) {
            record = {std::string(static_cast<char *>(pKey), static_cast<size_t>(cbKey)),
                      std::string(static_cast<char *>(pData), static_cast<size_t>(cbData))};
        }
        std::free(pKey);
        std::free(pData);
        return record;
    }
};

TEST_F(CursorTest, ForwardWalkSkippingBookkeepingRecords) {
    const std::vector<Record> records = Walk(QLIB_CURSOR_FIRST, QLIB_CURSOR_NEXT, 1);
    // Skipping leaves three keys in B-tree order, each with the NUL that Set() stored.
    EXPECT_EQ(KeysOf(records), (std::vector<std::string>{StoredKey("alice"), StoredKey("bob"), StoredKey("carol")}));
    EXPECT_EQ(records[0].value, "1");
    EXPECT_EQ(records[2].value, "3");
}

TEST_F(CursorTest, ForwardWalkWithBookkeepingRecords) {
    const std::vector<std::string> keys = KeysOf(Walk(QLIB_CURSOR_FIRST, QLIB_CURSOR_NEXT, 0));
    ASSERT_EQ(keys.size(), 6U);
    EXPECT_EQ(keys[0], StoredKey("#AAA"));
    EXPECT_EQ(keys[1], StoredKey("#INTERNAL"));
    // Keys are compared with memory order, so "#AAA" and "#INTERNAL" come before
    // "#QUIL@SYNC@TIME".
    EXPECT_EQ(keys[2], "#QUIL@SYNC@TIME");   // stored without a NUL
    EXPECT_EQ(keys[3], StoredKey("alice"));
}

TEST_F(CursorTest, BackwardWalk) {
    // "~last#" has a "#" but not at its start, so it is not skipped. It sorts after "carol" and is
    // therefore met first going backward.
    Set("~last#", "z");
    EXPECT_EQ(KeysOf(Walk(QLIB_CURSOR_LAST, QLIB_CURSOR_PREV, 1)),
              (std::vector<std::string>{StoredKey("~last#"), StoredKey("carol"), StoredKey("bob"),
                                        StoredKey("alice")}));
}

TEST_F(CursorTest, SkippingFromTheStartTurnsTheCursorForward) {
    ASSERT_EQ(QLIBCBdbCursorSetType(db_, QLIB_CURSOR_FIRST), 0);
    EXPECT_EQ(ReadOne(1).key, StoredKey("alice"));
    // The skip from FIRST switches the handle to NEXT, so the next read continues forward from
    // "alice".
    EXPECT_EQ(db_->iCursorType, QLIB_CURSOR_NEXT);
    EXPECT_EQ(ReadOne(1).key, StoredKey("bob"));
}

TEST_F(CursorTest, TheCursorKeepsItsMovementWhenNothingIsSkipped) {
    ASSERT_EQ(QLIBCBdbCursorSetType(db_, QLIB_CURSOR_LAST), 0);
    EXPECT_EQ(ReadOne(1).key, StoredKey("carol"));
    // "carol" is read without skipping anything, so the handle keeps LAST.
    EXPECT_EQ(db_->iCursorType, QLIB_CURSOR_LAST);
}

// Uses the plain fixture, so only these three records exist and no sync-time record does. Going
// backward from LAST, "#C" and "#B" are skipped, "!first" is read, and the handle turns to PREV.
TEST_F(DatabaseTest, SkippingFromTheEndTurnsTheCursorBackward) {
    // "!" sorts before "#", so the bookkeeping records come last here.
    Set("!first", "1");
    Set("#B", "2");
    Set("#C", "3");
    ASSERT_EQ(QLIBCBdbCursorSetType(db_, QLIB_CURSOR_LAST), 0);
    void *pKey = nullptr;
    void *pData = nullptr;
    int cbKey = 0;
    int cbData = 0;
    ASSERT_EQ(QLIBCBdbCursorGet(db_, 1, &pKey, &cbKey, &pData, &cbData), 0);
    EXPECT_EQ(std::string(static_cast<char *>(pKey), static_cast<size_t>(cbKey)), StoredKey("!first"));
    EXPECT_EQ(db_->iCursorType, QLIB_CURSOR_PREV);
    // Nothing lies before "!first", so the second read fails with the end-of-database code.
    EXPECT_EQ(QLIBCBdbCursorGet(db_, 1, &pKey, &cbKey, &pData, &cbData), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_DB_END);
    std::free(pKey);
    std::free(pData);
}

TEST_F(CursorTest, PositionsAtAKey) {
    ASSERT_EQ(QLIBCBdbCursorSetType(db_, QLIB_CURSOR_AT_KEY), 0);
    const Record record = ReadOne(0, "bob");
    EXPECT_EQ(record.key, StoredKey("bob"));
    EXPECT_EQ(record.value, "2");
    ASSERT_EQ(QLIBCBdbCursorSetType(db_, QLIB_CURSOR_NEXT), 0);
    EXPECT_EQ(ReadOne(0).key, StoredKey("carol"));
}

// "b" with its NUL sorts before "bob", so positioning lands on the next key.
TEST_F(CursorTest, PositionsAtTheNextKeyWhenTheKeyIsAbsent) {
    ASSERT_EQ(QLIBCBdbCursorSetType(db_, QLIB_CURSOR_AT_KEY), 0);
    EXPECT_EQ(ReadOne(0, "b").key, StoredKey("bob"));
}

TEST_F(CursorTest, PositioningOnABookkeepingRecordWhileSkippingGoesForward) {
    ASSERT_EQ(QLIBCBdbCursorSetType(db_, QLIB_CURSOR_AT_KEY), 0);
    // "#" with its NUL sorts before every "#" key. Skipping from there moves forward past the
    // bookkeeping records to "alice" and leaves the handle on NEXT.
    EXPECT_EQ(ReadOne(1, "#").key, StoredKey("alice"));
    EXPECT_EQ(db_->iCursorType, QLIB_CURSOR_NEXT);
}

TEST_F(CursorTest, TheEndOfTheDatabaseIsReported) {
    ASSERT_EQ(QLIBCBdbCursorSetType(db_, QLIB_CURSOR_AT_KEY), 0);
    // "zzz" sorts after every key, so there is no next key and the read reports the end.
    EXPECT_EQ(ReadOne(0, "zzz").key, "<none>");
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_DB_END);
}

TEST_F(CursorTest, WalkOverEmptyValues) {
    Set("bob", "");
    Set("dave", "");
    Set("erin", "after two empty values");
    const std::vector<Record> records = Walk(QLIB_CURSOR_FIRST, QLIB_CURSOR_NEXT, 1);
    // Duplicates are allowed, so "bob" now holds two records, "2" and "". The walk is alice, bob
    // "2", bob "", carol, dave, erin: six records, with the empty one at index 2.
    ASSERT_EQ(records.size(), 6U);
    EXPECT_EQ(records[2].value, "");
    EXPECT_EQ(records[5].value, "after two empty values");
}

TEST(CursorSetType, AcceptsOnlyTheFiveMovements) {
    QLIBDB handle;
    // Sets all five movements from AT_KEY through PREV, so the handle ends on PREV, which the
    // refused values below must leave unchanged.
    for (int iType = QLIB_CURSOR_AT_KEY; iType <= QLIB_CURSOR_PREV; ++iType) {
        EXPECT_EQ(QLIBCBdbCursorSetType(&handle, iType), 0);
        EXPECT_EQ(handle.iCursorType, iType);
    }
    for (const int iType : {0, 6, -1}) {
        // The error is cleared first so the check sees the code set by this call alone.
        QLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(QLIBCBdbCursorSetType(&handle, iType), -1);
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(handle.iCursorType, QLIB_CURSOR_PREV);
    }
    // A null handle is refused.
    EXPECT_EQ(QLIBCBdbCursorSetType(nullptr, QLIB_CURSOR_FIRST), -1);
}

TEST_F(CursorTest, GetRefusesBadArguments) {
    void *pKey = nullptr;
    void *pData = nullptr;
    int cbKey = 0;
    int cbData = 0;
    EXPECT_EQ(QLIBCBdbCursorGet(nullptr, 0, &pKey, &cbKey, &pData, &cbData), -1);
    EXPECT_EQ(QLIBCBdbCursorGet(db_, 0, nullptr, &cbKey, &pData, &cbData), -1);
    // Null key or length pointers are refused before anything is read.
    EXPECT_EQ(QLIBCBdbCursorGet(db_, 0, &pKey, &cbKey, &pData, nullptr), -1);
    // Positioning at a key needs the key.
    ASSERT_EQ(QLIBCBdbCursorSetType(db_, QLIB_CURSOR_AT_KEY), 0);
    QLIBCErrSet(0, nullptr, 0);
    // AT_KEY with pKey still null has no key to search for, so the call fails with BAD_ARGUMENT
    // and leaves both outputs null.
    EXPECT_EQ(QLIBCBdbCursorGet(db_, 0, &pKey, &cbKey, &pData, &cbData), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(pKey, nullptr);
    EXPECT_EQ(pData, nullptr);
}

}  // namespace
