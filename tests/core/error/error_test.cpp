/*
 * Checks the library's per-process error record and its log helpers. The record holds a code, a
 * module name and a line. A successful call leaves an earlier failure in place, and only
 * QLIBCErrSet or QLIBCErrSetCode change the record. The log helpers append lines or truncate a
 * file.
 */
#include <gtest/gtest.h>

#include "qlib/error.h"
#include "test_support/temp_dir.h"

namespace {

std::string ReadAll(const std::string &path) { return test_support::ReadFile(path); }

// Runs first in this program: nothing has failed yet.
TEST(ErrorRecord, StartsEmpty) {
    EXPECT_EQ(QLIBCErrGet(), 0);
    EXPECT_EQ(QLIBCErrGetFile(), nullptr);
    EXPECT_EQ(QLIBCErrGetLine(), 0);
}

TEST(ErrorRecord, KeepsCodeModuleAndLine) {
    QLIBCErrSet(0x2000, "file_get_key_value", 108);
    EXPECT_EQ(QLIBCErrGet(), 0x2000);
    EXPECT_STREQ(QLIBCErrGetFile(), "file_get_key_value");
    EXPECT_EQ(QLIBCErrGetLine(), 108);
}

// QLIBCErrSetCode replaces the code and clears the module name and line that QLIBCErrSet stored.
TEST(ErrorRecord, SetCodeClearsThePlace) {
    QLIBCErrSet(0x0900, "x", 3);
    QLIBCErrSetCode(0x0100);
    EXPECT_EQ(QLIBCErrGet(), 0x0100);
    EXPECT_EQ(QLIBCErrGetFile(), nullptr);
    EXPECT_EQ(QLIBCErrGetLine(), 0);
}

TEST(ErrorRecord, SuccessLeavesTheEarlierFailure) {
    test_support::TempDir dir;
    // A null path fails with -1 and records the failure under the module name "err_log_set".
    EXPECT_EQ(QLIBCErrLogSet(nullptr, "x"), -1);
    const int line = QLIBCErrGetLine();
    EXPECT_EQ(QLIBCErrGet(), 0x0D00);
    EXPECT_STREQ(QLIBCErrGetFile(), "err_log_set");
    ASSERT_EQ(QLIBCErrLogSet(dir.Path("log").c_str(), "ok"), 0);
    // The later success leaves the code and line of the earlier failure untouched.
    EXPECT_EQ(QLIBCErrGet(), 0x0D00);
    EXPECT_EQ(QLIBCErrGetLine(), line);
}

TEST(ErrorLog, CreatesAndAppendsLiterally) {
    test_support::TempDir dir;
    const std::string log = dir.Path("update.log");
    ASSERT_EQ(QLIBCErrLogSet(log.c_str(), "first %d %s"), 0);
    ASSERT_EQ(QLIBCErrLogSet(log.c_str(), "second"), 0);
    // The message is written as given, with "%d %s" not expanded, and each call adds one
    // newline-ended line.
    EXPECT_EQ(ReadAll(log), "first %d %s\nsecond\n");
}

TEST(ErrorLog, UnopenableFileIsReported) {
    test_support::TempDir dir;
    EXPECT_EQ(QLIBCErrLogSet(dir.Path("missing/dir/log").c_str(), "x"), -1);
    EXPECT_EQ(QLIBCErrGet(), 0x0900);
}

TEST(ErrorLog, ClearTruncates) {
    test_support::TempDir dir;
    const std::string log = dir.Path("update.log");
    ASSERT_EQ(QLIBCErrLogSet(log.c_str(), "line"), 0);
    EXPECT_EQ(QLIBCErrLogClear(log.c_str()), 0);
    EXPECT_EQ(ReadAll(log), "");
    QLIBCErrSet(0x1234, "before", 1);
    // Clearing with a null path or an unopenable one still returns 0 and leaves the earlier error
    // record as it was.
    EXPECT_EQ(QLIBCErrLogClear(nullptr), 0);
    EXPECT_EQ(QLIBCErrLogClear(dir.Path("no/such/dir").c_str()), 0);
    EXPECT_EQ(QLIBCErrGet(), 0x1234);
}

}  // namespace
