// The vector search against the plain one, on texts made to hit its edges:
// matches in every lane and at the block boundaries, candidates whose first
// and last bytes match but not the middle, needles of one and two bytes, and
// the tail shorter than a block.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "qlib/base/find_bytes.h"

namespace {

struct Case {
    std::string text;
    std::string needle;
    size_t expected;
};

TEST(FindBytesTest, FindsTheFirstOccurrence) {
    const size_t npos = std::string_view::npos;
    const std::string lines = "setting_00001=\"a\"\nsetting_00019=\"b\"\nsetting_00009=\"c\"\n";
    const Case cases[] = {
        {"", "", 0},
        {"abc", "", 0},
        {"", "a", npos},
        {"ab", "abc", npos},
        {"abc", "abc", 0},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxa", "a", 32},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxab", "ab", 32},
        {lines, "setting_00009", 36},
        {lines, "setting_00019", 18},
        {lines, "setting_00029", npos},
        // first and last bytes match at 0 and 16, the middle only at 32
        {"a--------------ba-------------xbaxxxxxxxxxxxxxxxb", "axxxxxxxxxxxxxxxb", 32},
        // two whole matches in one block of 32 places: the lower one
        {std::string(40, 'x') + "ab" + std::string(10, 'x') + "ab", "ab", 40},
        {std::string(15, 'x') + "needle", "needle", 15},
        {std::string(16, 'x') + "needle", "needle", 16},
        {std::string(17, 'x') + "needle", "needle", 17},
        {std::string("ab\0cab\0d", 8), std::string("b\0d", 3), 5},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(qlib::FindBytes(c.text, c.needle), c.expected) << "[" << c.needle << "] in [" << c.text << "]";
    }
}

TEST(FindBytesTest, AgreesWithThePlainSearchOnRandomTexts) {
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> letter(0, 2);  // a small alphabet: many near matches
    std::uniform_int_distribution<size_t> textLength(0, 200);
    std::uniform_int_distribution<size_t> needleLength(1, 6);
    for (int round = 0; round < 20000; ++round) {
        std::string text(textLength(random), 'a');
        for (char &c : text) {
            c = static_cast<char>('a' + letter(random));
        }
        std::string needle(needleLength(random), 'a');
        for (char &c : needle) {
            c = static_cast<char>('a' + letter(random));
        }
        ASSERT_EQ(qlib::FindBytes(text, needle), std::string_view(text).find(needle))
            << "[" << needle << "] in [" << text << "]";
    }
}

}  // namespace
