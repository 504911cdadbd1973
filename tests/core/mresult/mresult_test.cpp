/*
 * Checks the record that holds one result per item plus a separate plugin flag: how Alloc, Init
 * and Expand size it, and how per-item core errors and the plugin flag decide success. Init and
 * Expand return the pointer the caller must keep from then on, so every test stores it back into
 * the RecordHolder. When they refuse a request, the test does not store the result, and the old
 * record stays owned. LogCapture points UPDATER_ROOT at a temporary tree so logged lines can be
 * matched. The error state is shared, so each test clears it right before the call whose code it
 * checks.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "qlib/error.h"
#include "qlib/mresult.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// Owns a record; Init and Expand hand back the pointer to keep.
struct RecordHolder {
    // The constructor takes a fresh record from Alloc, and the destructor frees whatever pointer
    // the test last stored.
    RecordHolder() : record(QLIBCMResultAlloc()) {}
    ~RecordHolder() {
        if (record != nullptr) {
            QLIBCMResultFree(record);
        }
    }
    // Copying is deleted so that one record is never freed twice.
    RecordHolder(const RecordHolder &) = delete;
    RecordHolder &operator=(const RecordHolder &) = delete;
    QLIBCMRESULT *record;
};

// Collects the system-log lines written while it lives.
class LogCapture {
public:
    // dir_ is declared before env_, so it exists when env_ is built from its path. The messages
    // file starts empty, so Text holds only lines written while the capture lives.
    LogCapture() : env_("UPDATER_ROOT", dir_.path()) { WriteFile(Messages(), ""); }
    std::string Text() const { return ReadFile(Messages()); }

private:
    std::string Messages() const { return dir_.Path("var/log/messages"); }
    TempDir dir_;
    ScopedEnv env_;
};

TEST(MResultAlloc, NewRecordIs80BytesWithoutItems) {
    RecordHolder r;
    ASSERT_NE(r.record, nullptr);
    EXPECT_EQ(r.record->nItems, 0);
    EXPECT_EQ(r.record->cbAlloc, 80);
    EXPECT_EQ(r.record->fPluginError, 0);
    EXPECT_EQ(QLIBCMResultCoreErrorsGet(r.record), nullptr);
    // With no items at all, the core side does not count as a success, while the plugin side does
    // because its flag is clear.
    EXPECT_EQ(QLIBCMResultCoreSuccess(r.record), 0);
    EXPECT_EQ(QLIBCMResultPluginSuccess(r.record), 1);
}

// The block grows when it is smaller than 16 + 4 * nItems; growth for n bytes
// allocates n rounded down to a multiple of 8, plus 8.
TEST(MResultInit, GrowsOnlyWhenTheItemsDoNotFit) {
    struct Case {
        int nItems;
        int cbAlloc;
    };
    // For 17 items, 16 + 4 * 17 = 84 exceeds 80, and 84 rounded down to 80, plus 8, gives 88. For
    // 16 items, 16 + 64 = 80 fits, so the block stays at 80. For 100 items, 416 becomes 424.
    for (const Case c : {Case{0, 80}, Case{16, 80}, Case{17, 88}, Case{18, 96}, Case{20, 104}, Case{100, 424}}) {
        RecordHolder r;
        r.record = QLIBCMResultInit(r.record, c.nItems, -7);
        ASSERT_NE(r.record, nullptr) << c.nItems;
        EXPECT_EQ(r.record->cbAlloc, c.cbAlloc) << c.nItems;
        EXPECT_EQ(r.record->nItems, c.nItems);
        for (int i = 0; i < c.nItems; ++i) {
            EXPECT_EQ(r.record->aCoreError[i], -7) << c.nItems << " item " << i;
        }
    }
}

TEST(MResultInit, ReinitialisingResetsItemsAndPluginFlag) {
    RecordHolder r;
    r.record = QLIBCMResultInit(r.record, 20, 0x2000);
    ASSERT_NE(r.record, nullptr);
    ASSERT_EQ(QLIBCMResultSetPluginError(r.record), 0);
    EXPECT_EQ(QLIBCMResultPluginSuccess(r.record), 0);
    // The 3 items need 16 + 12 = 28 bytes, which fit in the 104 already allocated, so the block is
    // kept and not shrunk. Init also clears the plugin flag, and all three items start at 0.
    r.record = QLIBCMResultInit(r.record, 3, 0);
    ASSERT_NE(r.record, nullptr);
    EXPECT_EQ(r.record->cbAlloc, 104);
    EXPECT_EQ(r.record->nItems, 3);
    EXPECT_EQ(QLIBCMResultPluginSuccess(r.record), 1);
    EXPECT_EQ(QLIBCMResultCoreSuccess(r.record), 1);
}

TEST(MResultInit, NegativeItemCountIsRefusedAndRecordKept) {
    RecordHolder r;
    QLIBCErrSet(0, nullptr, 0);
    // The failed result is not stored, so the holder keeps and later frees the untouched original.
    EXPECT_EQ(QLIBCMResultInit(r.record, -1, 0), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(r.record->cbAlloc, 80);
    EXPECT_EQ(r.record->nItems, 0);
}

TEST(MResultExpand, AllocatesRoundedSizeAndKeepsItems) {
    RecordHolder r;
    r.record = QLIBCMResultInit(r.record, 4, 5);
    ASSERT_NE(r.record, nullptr);
    // A request for 203 bytes is rounded down to 200, then 8 is added, giving 208. The four items
    // are carried over unchanged.
    r.record = QLIBCMResultExpand(r.record, 203);
    ASSERT_NE(r.record, nullptr);
    EXPECT_EQ(r.record->cbAlloc, 208);
    EXPECT_EQ(r.record->nItems, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.record->aCoreError[i], 5);
    }
}

TEST(MResultExpand, RequestBelowTheItemsInUseIsRefused) {
    RecordHolder r;
    r.record = QLIBCMResultInit(r.record, 10, 1);
    ASSERT_NE(r.record, nullptr);
    QLIBCErrSet(0, nullptr, 0);
    // Ten items need 16 + 40 = 56 bytes, more than the 20 requested, so the call fails and leaves
    // the existing block and its items as they were.
    EXPECT_EQ(QLIBCMResultExpand(r.record, 20), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(r.record->cbAlloc, 80);
    EXPECT_EQ(r.record->aCoreError[9], 1);
}

TEST(MResultCoreError, SetAndReadPerItemResults) {
    RecordHolder r;
    r.record = QLIBCMResultInit(r.record, 3, 0);
    ASSERT_NE(r.record, nullptr);
    EXPECT_EQ(QLIBCMResultCoreSuccess(r.record), 1);
    // A nonzero code in any one item is enough to make core success report 0. Putting 0 back in
    // that item restores success.
    ASSERT_EQ(QLIBCMResultSetCoreError(r.record, 2, 0x0900), 0);
    const int *errors = QLIBCMResultCoreErrorsGet(r.record);
    ASSERT_NE(errors, nullptr);
    EXPECT_EQ(errors[0], 0);
    EXPECT_EQ(errors[1], 0);
    EXPECT_EQ(errors[2], 0x0900);
    EXPECT_EQ(QLIBCMResultCoreSuccess(r.record), 0);
    ASSERT_EQ(QLIBCMResultSetCoreError(r.record, 2, 0), 0);
    EXPECT_EQ(QLIBCMResultCoreSuccess(r.record), 1);
}

TEST(MResultCoreError, IndexOutsideTheItemsFails) {
    RecordHolder r;
    r.record = QLIBCMResultInit(r.record, 20, 0);
    ASSERT_NE(r.record, nullptr);
    LogCapture log;
    QLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(QLIBCMResultSetCoreError(r.record, 20, 0x0200), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    // The logged line names the function, the check that failed and the rejected index.
    EXPECT_TRUE(std::regex_search(
        log.Text(), std::regex(R"(err: mresult_set_core_error:\d+ Invaild Argument \(idx < pMResult->nItems\)=\[20\])")))
        << log.Text();
    QLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(QLIBCMResultSetCoreError(r.record, -1, 0x0200), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    // Neither rejected call wrote an item, so every item is still 0.
    EXPECT_EQ(QLIBCMResultCoreSuccess(r.record), 1);
}

TEST(MResultPlugin, FlagDecidesPluginSuccess) {
    RecordHolder r;
    EXPECT_EQ(QLIBCMResultPluginSuccess(r.record), 1);
    EXPECT_EQ(QLIBCMResultSetPluginError(r.record), 0);
    EXPECT_EQ(r.record->fPluginError, 1);
    EXPECT_EQ(QLIBCMResultPluginSuccess(r.record), 0);
}

// Each operation given a NULL record logs the condition and records 0x0D00.
TEST(MResultNullRecord, EveryOperationLogsAndFails) {
    struct Case {
        std::string module;
        std::function<bool()> failsAsSpecified;
    };
    const std::vector<Case> cases = {
        {"mresult_init", [] { return QLIBCMResultInit(nullptr, 1, 0) == nullptr; }},
        {"mresult_expand", [] { return QLIBCMResultExpand(nullptr, 100) == nullptr; }},
        {"mresult_set_core_error", [] { return QLIBCMResultSetCoreError(nullptr, 0, 1) == -1; }},
        {"mresult_core_errors_get", [] { return QLIBCMResultCoreErrorsGet(nullptr) == nullptr; }},
        {"mresult_core_success", [] { return QLIBCMResultCoreSuccess(nullptr) == 0; }},
        {"mresult_set_plugin_error", [] { return QLIBCMResultSetPluginError(nullptr) == -1; }},
        {"mresult_plugin_success", [] { return QLIBCMResultPluginSuccess(nullptr) == 0; }},
        {"mresult_free", [] {
             QLIBCMResultFree(nullptr);
             return true;
         }},
    };
    for (const Case &c : cases) {
        // A new capture for each case keeps each log down to the single operation under test.
        LogCapture log;
        QLIBCErrSet(0, nullptr, 0);
        EXPECT_TRUE(c.failsAsSpecified()) << c.module;
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT) << c.module;
        // The recorded file name of the error is the module name the log line begins with.
        EXPECT_STREQ(QLIBCErrGetFile(), c.module.c_str());
        // regex_match must cover the whole log, so each operation writes exactly one line and
        // nothing else.
        const std::regex line("err: " + c.module + R"(:\d+ Invaild Argument \(\(\(void \*\)0\) != pMResult\)=\[0\]\n)");
        EXPECT_TRUE(std::regex_match(log.Text(), line)) << c.module << ": " << log.Text();
    }
}

}  // namespace
