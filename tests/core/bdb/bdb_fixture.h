// A record database in a fresh directory for one test, and small helpers for
// reading it back.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qlib/bdb.h"
#include "qlib/error.h"
#include "test_support/temp_dir.h"

namespace bdb_test {

struct Record {
    std::string key;
    std::string value;
};

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { Reopen(1); }
    void TearDown() override { Close(); }

    void Reopen(int bDup) {
        Close();
        db_ = QLIBCBdbOpen(path_.c_str(), O_RDWR | O_CREAT, bDup);
        ASSERT_NE(db_, nullptr) << std::hex << QLIBCErrGet();
    }
    void Close() {
        if (db_ != nullptr) {
            EXPECT_EQ(QLIBCBdbClose(db_), 0);
            db_ = nullptr;
        }
    }

    // Stores a text value under a text key; both keep their NUL.
    void Set(const std::string &key, const std::string &value) {
        ASSERT_EQ(QLIBCBdbSet(db_, key.c_str(), static_cast<int>(key.size() + 1), value.data(),
                              static_cast<int>(value.size())),
                  0)
            << std::hex << QLIBCErrGet();
    }

    // Every record met by a walk in the given direction.
    std::vector<Record> Walk(int iStart, int iThen, int bSkipInternal) {
        std::vector<Record> records;
        void *pKey = nullptr;
        void *pData = nullptr;
        int cbKey = 0;
        int cbData = 0;
        EXPECT_EQ(QLIBCBdbCursorSetType(db_, iStart), 0);
        while (QLIBCBdbCursorGet(db_, bSkipInternal, &pKey, &cbKey, &pData, &cbData) == 0) {
            records.push_back({std::string(static_cast<char *>(pKey), static_cast<size_t>(cbKey)),
                               std::string(static_cast<char *>(pData), static_cast<size_t>(cbData))});
            QLIBCBdbCursorSetType(db_, iThen);
        }
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_DB_END);
        std::free(pKey);
        std::free(pData);
        return records;
    }

    test_support::TempDir dir_;
    std::string path_ = dir_.Path("records.db");
    QLIBDB *db_ = nullptr;
};

// A text key as it is stored by Set(): with its NUL.
inline std::string StoredKey(const std::string &key) { return key + std::string(1, '\0'); }

}  // namespace bdb_test
