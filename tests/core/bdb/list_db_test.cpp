/*
 * Tests for storing string lists as database records. QLIBCListDBSet and QLIBCListDBGet take a
 * name and store it upper-cased in UTF-8 with its NUL, so lookups ignore case. The Set1 and Get1
 * forms use the same name with "#" in front, so the two kinds are separate records. The helpers
 * build lists and read them back as vectors for comparison.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bdb_fixture.h"
#include "qlib/base/raii.h"
#include "qlib/bdb.h"
#include "qlib/error.h"
#include "qlib/list.h"

namespace {

using bdb_test::DatabaseTest;

using ListPtr = qlib::MallocPtr<QLIBSZLIST>;

// Allocates a list with 512 given to QLIBCSzListAlloc and pushes each item. Push takes &pList so
// it can replace the pointer, and the MallocPtr frees whichever block is current at the end.
ListPtr MakeList(const std::vector<std::string> &items) {
    QLIBSZLIST *pList = QLIBCSzListAlloc(512);
    for (const std::string &item : items) {
        EXPECT_GE(QLIBCSzListPush(&pList, item.c_str()), 0);
    }
    return ListPtr(pList);
}

// Reads the nItem entries in order through QLIBCSzListGet.
std::vector<std::string> ItemsOf(const QLIBSZLIST *pList) {
    std::vector<std::string> items;
    for (int i = 0; i < pList->nItem; ++i) {
        items.emplace_back(QLIBCSzListGet(pList, i));
    }
    return items;
}

TEST_F(DatabaseTest, ListRoundTripWithCaseInsensitiveKey) {
    const std::vector<std::string> items = {"QUIL.FTP", "QUIL.Rsync", "QUIL.WebDav"};
    const ListPtr list = MakeList(items);
    // Stored under "alice" and fetched as "ALICE": both name the same upper-cased key. cbAlloc
    // also survives the round trip.
    ASSERT_EQ(QLIBCListDBSet(db_, "alice", list.get()), 0);
    const ListPtr back(QLIBCListDBGet(db_, "ALICE"));
    ASSERT_NE(back, nullptr) << std::hex << QLIBCErrGet();
    EXPECT_EQ(ItemsOf(back.get()), items);
    EXPECT_EQ(back->cbAlloc, list->cbAlloc);
}

TEST_F(DatabaseTest, ListKeysAreUpperCasedUtf8WithTheirNul) {
    const ListPtr list = MakeList({"x"});
    // Upper-casing reaches non-ASCII letters: the two-byte ü becomes Ü. QLIBCListDBSet1 puts "#"
    // before the upper-cased name.
    ASSERT_EQ(QLIBCListDBSet(db_, "j\xc3\xbcrgen", list.get()), 0);   // "jürgen"
    ASSERT_EQ(QLIBCListDBSet1(db_, "group", list.get()), 0);
    const std::vector<bdb_test::Record> records = Walk(QLIB_CURSOR_FIRST, QLIB_CURSOR_NEXT, 0);
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].key, bdb_test::StoredKey("#GROUP"));
    EXPECT_EQ(records[1].key, bdb_test::StoredKey("J\xc3\x9cRGEN"));   // "JÜRGEN"
}

TEST_F(DatabaseTest, InternalListsAreKeptApartAndUnique) {
    ASSERT_EQ(QLIBCListDBSet1(db_, "admins", MakeList({"old"}).get()), 0);
    // "admins" and "Admins" both become "#ADMINS", so the second set replaces the first list
    // instead of adding a record.
    ASSERT_EQ(QLIBCListDBSet1(db_, "Admins", MakeList({"new", "newer"}).get()), 0);
    const ListPtr back(QLIBCListDBGet1(db_, "ADMINS"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(ItemsOf(back.get()), (std::vector<std::string>{"new", "newer"}));
    EXPECT_EQ(Walk(QLIB_CURSOR_FIRST, QLIB_CURSOR_NEXT, 0).size(), 1U);
    // The same name without "#" is another record.
    EXPECT_EQ(QLIBCListDBGet(db_, "admins"), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
}

TEST_F(DatabaseTest, ListOperationsRefuseNullArguments) {
    // A null handle, name or list gives -1 or null with QLIB_ERR_BAD_ARGUMENT, and no record is
    // written.
    const ListPtr list = MakeList({"x"});
    QLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(QLIBCListDBSet(nullptr, "k", list.get()), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    QLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(QLIBCListDBSet1(db_, nullptr, list.get()), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    QLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(QLIBCListDBSet(db_, "k", nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    QLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(QLIBCListDBGet(db_, nullptr), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    QLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(QLIBCListDBGet1(nullptr, "k"), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_TRUE(Walk(QLIB_CURSOR_FIRST, QLIB_CURSOR_NEXT, 0).empty());
}

TEST_F(DatabaseTest, ListKeyThatIsNotUtf8IsRefused) {
    // A name containing the byte 0xff is not valid UTF-8, so the conversion fails with
    // QLIB_ERR_CONVERSION before anything is stored.
    EXPECT_EQ(QLIBCListDBSet(db_, "bad\xff", MakeList({"x"}).get()), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_CONVERSION);
    EXPECT_TRUE(Walk(QLIB_CURSOR_FIRST, QLIB_CURSOR_NEXT, 0).empty());
}

}  // namespace
