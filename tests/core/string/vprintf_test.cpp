/*
 * Tests QLIBCStrVPrintf, which formats into a heap buffer passed by address together with its
 * size. It also tests QLIBCStrGet and QLIBCStrFree, where StrGet returns a newly made formatted
 * string that StrFree releases. StrVPrintf returns 0 when the text fits, and returns 1 after
 * setting the size to the text length plus one so that the caller formats again. It returns -1 on
 * refusal or a formatting failure. Refused arguments are also written to the system log, which
 * LogCapture sends to a temporary directory.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include "qlib/str.h"
#include "string_test_support.h"

namespace {

using string_test::ExpectError;
using string_test::LogCapture;
using string_test::ResetError;

// Packs the variable arguments into a va_list so the tests can reach the va_list entry point; each
// va_start needs its va_end.
int Format(char **pszNew, int *pcbAlloc, int *pcchOut, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const int rc = QLIBCStrVPrintf(pszNew, pcbAlloc, pcchOut, format, ap);
    va_end(ap);
    return rc;
}

TEST(StrVPrintf, FitsIntoTheBuffer) {
    int cb = 64;
    char *buf = static_cast<char *>(std::malloc(cb));
    int cch = -1;
    EXPECT_EQ(Format(&buf, &cb, &cch, "%s=%d", "eth0_mtu", 1500), 0);
    EXPECT_STREQ(buf, "eth0_mtu=1500");
    // cch receives the length without the terminator: 8 + 1 + 4 = 13.
    EXPECT_EQ(cch, 13);
    EXPECT_EQ(cb, 64);
    std::free(buf);
}

TEST(StrVPrintf, TooSmallBufferIsEnlargedForTheNextTry) {
    const std::string word(100, 'w');
    int cb = 8;
    char *buf = static_cast<char *>(std::malloc(cb));
    int cch = -1;
    // The text has 102 characters, so 8 bytes are too few. The call returns 1, reports the length
    // and sets cb to 103.
    ASSERT_EQ(Format(&buf, &cb, &cch, "[%s]", word.c_str()), 1);
    EXPECT_EQ(cch, static_cast<int>(word.size() + 2));
    EXPECT_EQ(cb, cch + 1);
    // The repeated call with the same arguments now fits, and pcchOut may be null.
    ASSERT_EQ(Format(&buf, &cb, nullptr, "[%s]", word.c_str()), 0);
    EXPECT_EQ(std::string(buf), "[" + word + "]");
    std::free(buf);
}

TEST(StrVPrintf, TextOfExactlyTheBufferSizeDoesNotFit) {
    int cb = 4;
    char *buf = static_cast<char *>(std::malloc(cb));
    // Four characters need five bytes with the terminator, so a text exactly as long as the buffer
    // counts as too big.
    EXPECT_EQ(Format(&buf, &cb, nullptr, "%s", "abcd"), 1);
    EXPECT_EQ(cb, 5);
    EXPECT_EQ(Format(&buf, &cb, nullptr, "%s", "abcd"), 0);
    EXPECT_STREQ(buf, "abcd");
    std::free(buf);
}

TEST(StrVPrintf, FormattingErrorFreesTheBuffer) {
    // A wide character that the C locale cannot represent makes formatting fail.
    std::setlocale(LC_CTYPE, "C");
    const wchar_t wide[] = {0x20AC, 0};
    int cb = 16;
    char *buf = static_cast<char *>(std::malloc(cb));
    ResetError();
    EXPECT_EQ(Format(&buf, &cb, nullptr, "%ls", wide), -1);
    ExpectError(QLIB_ERR_FORMAT_STRING, "str_vprintf");
    // On this failure the block is freed and *pszNew is set to null, so the test must not free
    // buf.
    EXPECT_EQ(buf, nullptr);
}

TEST(StrVPrintf, BadArgumentsAreLoggedWithTheirCondition) {
    char *noBuffer = nullptr;
    int cb = 16;
    int zero = 0;
    char *buf = static_cast<char *>(std::malloc(cb));
    struct Case {
        const char *condition;
        char **pszNew;
        int *pcbAlloc;
        const char *format;
    };
    // Each case fails one check. The condition strings must match the logged text exactly, because
    // the test searches for them verbatim.
    const std::vector<Case> cases = {
        {"((void *)0) != pszNew", nullptr, &cb, "%d"},
        {"((void *)0) != *pszNew", &noBuffer, &cb, "%d"},
        {"((void *)0) != pcbAlloc", &buf, nullptr, "%d"},
        {"0 != *pcbAlloc", &buf, &zero, "%d"},
        {"NULL != format", &buf, &cb, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.condition);
        LogCapture log;
        ResetError();
        // The trailing 1 feeds "%d" in the cases that do pass a format.
        EXPECT_EQ(Format(c.pszNew, c.pcbAlloc, nullptr, c.format, 1), -1);
        ExpectError(QLIB_ERR_BAD_ARGUMENT, "str_vprintf");
        EXPECT_NE(log.Text().find(std::string("Invaild Argument (") + c.condition + ")=["), std::string::npos)
            << log.Text();
    }
    std::free(buf);
}

TEST(StrGet, ShortAndLongTexts) {
    // Lengths from 0 to 1000 produce short and long results, and each result is released with
    // QLIBCStrFree.
    for (size_t len : {0u, 5u, 255u, 256u, 1000u}) {
        const std::string text(len, 'q');
        char *got = QLIBCStrGet("%s|%d", text.c_str(), 42);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got), text + "|42");
        QLIBCStrFree(got);
    }
}

TEST(StrGet, NullFormatIsRefused) {
    const char *noFormat = nullptr;
    LogCapture log;
    ResetError();
    EXPECT_EQ(QLIBCStrGet(noFormat), nullptr);
    ExpectError(QLIB_ERR_BAD_ARGUMENT, "str_get");
    // The logged value shows the null format as [0].
    EXPECT_NE(log.Text().find("Invaild Argument (((void *)0) != format)=[0]"), std::string::npos) << log.Text();
}

TEST(StrFree, NullIsIgnored) {
    // A null argument is ignored, and a real result is released through the same call.
    QLIBCStrFree(nullptr);
    char *copy = QLIBCStrGet("%s", "x");
    ASSERT_NE(copy, nullptr);
    QLIBCStrFree(copy);
}

}  // namespace
