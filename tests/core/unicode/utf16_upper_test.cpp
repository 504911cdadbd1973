/*
 * Checks QLIBCUnicodeUTF16StrUpper. It upper-cases a NUL-terminated UTF-16 text into a malloc'd
 * buffer, passed by address with its capacity in units, and returns the result's length. When the
 * buffer is null or too small, the call hands back a large enough one. Each test therefore
 * releases ownership before the call and takes back whatever pointer comes out.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qlib/base/raii.h"
#include "qlib/error.h"
#include "qlib/unicode.h"

namespace {

// A malloc'd, NUL-terminated UTF-16 copy of a text, as callers hand it over.
qlib::MallocPtr<uint16_t> Units(const std::u16string &text, size_t capacity) {
    // calloc zeroes every unit, so any unit the text leaves free is already a terminator.
    auto *p = static_cast<uint16_t *>(std::calloc(capacity, sizeof(uint16_t)));
    for (size_t i = 0; i < text.size() && i < capacity; ++i) {
        p[i] = text[i];
    }
    return qlib::MallocPtr<uint16_t>(p);
}

std::u16string Text(const uint16_t *p) {
    std::u16string text;
    while (*p != 0) {
        text.push_back(static_cast<char16_t>(*p++));
    }
    return text;
}

TEST(UnicodeUTF16StrUpper, UpperCasesIntoABufferThatFits) {
    auto in = Units(u"stra\u00DFe \u00E9", 16);
    auto out = Units(u"", 32);
    uint16_t *buffer = out.release();
    // Nine units: "ß" becomes "SS", so the 8 units of input grow by one.
    EXPECT_EQ(QLIBCUnicodeUTF16StrUpper(in.get(), &buffer, 32), 9);
    out.reset(buffer);
    EXPECT_EQ(Text(out.get()), u"STRASSE \u00C9");
}

TEST(UnicodeUTF16StrUpper, EnlargesABufferThatIsTooSmall) {
    // The result is as long as the buffer: its terminator does not fit.
    const std::u16string upper = u"STRASSE";
    // 0 goes with a null buffer, and 3 is too short. 7 holds the text exactly but not its
    // terminator. Each of these must be enlarged.
    for (int cch : {0, 3, static_cast<int>(upper.size())}) {
        SCOPED_TRACE(cch);
        auto in = Units(u"stra\u00DFe", 8);
        uint16_t *buffer = cch == 0 ? nullptr : Units(u"", cch).release();
        EXPECT_EQ(QLIBCUnicodeUTF16StrUpper(in.get(), &buffer, cch), static_cast<int>(upper.size()));
        qlib::MallocPtr<uint16_t> out(buffer);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(Text(out.get()), upper);
    }
}

TEST(UnicodeUTF16StrUpper, EmptyTextGivesEmptyResult) {
    auto in = Units(u"", 1);
    // The buffer starts with "x", so the test sees the terminator written at index 0.
    auto out = Units(u"x", 4);
    uint16_t *buffer = out.release();
    EXPECT_EQ(QLIBCUnicodeUTF16StrUpper(in.get(), &buffer, 4), 0);
    out.reset(buffer);
    EXPECT_EQ(out.get()[0], 0);
}

TEST(UnicodeUTF16StrUpper, RejectsBadArguments) {
    auto in = Units(u"a", 2);
    uint16_t *none = nullptr;
    EXPECT_EQ(QLIBCUnicodeUTF16StrUpper(nullptr, &none, 0), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(QLIBCUnicodeUTF16StrUpper(in.get(), nullptr, 0), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    // A null buffer is accepted only with capacity 0; a positive capacity with no buffer is an
    // argument error.
    EXPECT_EQ(QLIBCUnicodeUTF16StrUpper(in.get(), &none, 4), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(QLIBCUnicodeUTF16StrUpper(in.get(), &none, -1), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    // Rejected calls hand back no buffer.
    EXPECT_EQ(none, nullptr);
}

}  // namespace
