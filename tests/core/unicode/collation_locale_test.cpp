/*
 * Checks the collation locale choice: which names IsAllowedCollationLocale accepts, that
 * SetCollationLocale returns false once a case operation has run in the process, and what the case
 * operations do under an accepted or an unknown locale. The first case operation fixes the choice
 * for the whole process, so the cases that set a locale run inside EXPECT_EXIT children.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "qlib/error.h"
#include "qlib/unicode.h"
#include "unicode/unicode_internal.h"

namespace {

using qlib::unicode::IsAllowedCollationLocale;
using qlib::unicode::SetCollationLocale;

TEST(CollationLocale, AllowedNames) {
    // The empty name is accepted too, and spellings must match exactly, down to the double
    // underscore of "zh__PINYIN".
    for (const char *name : {"", "de_DE", "en_US", "es_ES", "fr_FR", "it_IT", "ja_JP", "ko_KR", "pt_BR",
                             "zh__PINYIN", "zh_TW_STROKE"}) {
        EXPECT_TRUE(IsAllowedCollationLocale(name)) << name;
    }
    // Only whole listed names pass: a language alone, another country, an encoding suffix or other
    // capitals are refused.
    for (const char *name : {"C", "POSIX", "de", "en_GB", "tr_TR", "de_DE.UTF-8", "zh_TW", "EN_US"}) {
        EXPECT_FALSE(IsAllowedCollationLocale(name)) << name;
    }
}

TEST(CollationLocale, FixedOnceACaseOperationRan) {
    // This comparison fixes the locale if nothing before it in the process did, so the call after
    // it must fail.
    ASSERT_EQ(QLIBCUnicodeUTF8StrCaseCmp("a", "A"), 0);
    EXPECT_FALSE(SetCollationLocale("de_DE"));
}

// Each case below runs in a fresh process, where the locale is still open.
class CollationLocaleInFreshProcess : public testing::Test {
protected:
    // The threadsafe style re-runs the test binary for each child, so no case operation has run
    // there yet.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CollationLocaleInFreshProcess, UnknownLocaleFailsTheCaseOperations) {
    // "tr_TR" is not in the list, yet the choice itself is expected to succeed. The failure shows
    // at the first case operation: -2 from the comparison and -1 from the upper-casing, both with
    // NOT_FOUND.
    EXPECT_EXIT(
        {
            bool ok = SetCollationLocale("tr_TR");
            char out[8];
            ok = ok && QLIBCUnicodeUTF8StrCaseCmp("a", "b") == -2 && QLIBCErrGet() == QLIB_ERR_NOT_FOUND;
            ok = ok && QLIBCUnicodeUTF8StrUpper("a", out, sizeof out) == -1 && QLIBCErrGet() == QLIB_ERR_NOT_FOUND;
            // The verdict is kept: choosing again changes nothing.
            ok = ok && !SetCollationLocale("");
            ok = ok && QLIBCUnicodeUTF8StrCaseCmp("a", "a") == -2;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(CollationLocaleInFreshProcess, AllowedLocaleIsUsed) {
    // Under de_DE, "ß" (2 bytes) becomes "SS", so 7 bytes of input give 7 bytes of output. "ä" and
    // "Ä" compare equal, and "apfel" sorts before "Birne" regardless of case.
    EXPECT_EXIT(
        {
            bool ok = SetCollationLocale("de_DE");
            char out[16];
            ok = ok && QLIBCUnicodeUTF8StrUpper("stra\xC3\x9F" "e", out, sizeof out) == 7 &&
                 std::strcmp(out, "STRASSE") == 0;
            ok = ok && QLIBCUnicodeUTF8StrCaseCmp("\xC3\xA4pfel", "\xC3\x84PFEL") == 0;
            ok = ok && QLIBCUnicodeUTF8StrCaseCmp("apfel", "Birne") == -1;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
