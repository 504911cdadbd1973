/*
 * Tests the tokenizers that push pieces of a text onto a QLIBSZLIST. QLIBCStrSep keeps empty
 * tokens, QLIBCStrTok drops them, and QLIBCStrSepPair pushes a trimmed key and value split at the
 * first equals sign. Each call takes the list by address, so it can store a grown list there.
 * StrSep and StrTok return the number of tokens pushed and StrSepPair returns 0; every refusal
 * returns -1 with QLIB_ERR_BAD_ARGUMENT under the function's module name. The List wrapper owns
 * one list per test and reads it back as strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qlib/list.h"
#include "qlib/str.h"
#include "string_test_support.h"

namespace {

using string_test::ExpectError;
using string_test::ResetError;

// Owns a string list for one test.
class List {
public:
    // Starts with a 512-byte list so that a long input forces growth. The destructor frees
    // whichever list address() last received.
    List() : list_(QLIBCSzListAlloc(512)) {}
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    ~List() { QLIBCSzListFree(list_); }

    // Hands out the address of the pointer, because the split functions may reallocate the list
    // and store the new one here.
    QLIBSZLIST **address() { return &list_; }
    std::vector<std::string> Items() const {
        std::vector<std::string> items;
        // nItem counts the pushed strings, and they are read back in push order.
        for (int i = 0; i < list_->nItem; ++i) {
            items.emplace_back(QLIBCSzListGet(list_, i));
        }
        return items;
    }

private:
    QLIBSZLIST *list_;
};

using Items = std::vector<std::string>;

struct SplitCase {
    const char *text;
    const char *delim;
    Items sep;  // every token
    Items tok;  // non-empty tokens only
};

// Each delimiter character splits on its own, so "a,,b" has an empty token between the commas. An
// empty text still yields one empty token for StrSep but none for StrTok.
const std::vector<SplitCase> kSplitCases = {
    {"a,,b", ",", {"a", "", "b"}, {"a", "b"}},
    {",a,", ",", {"", "a", ""}, {"a"}},
    {"a b;c", " ;", {"a", "b", "c"}, {"a", "b", "c"}},
    {"word", ",", {"word"}, {"word"}},
    {"", ",", {""}, {}},
    {",,", ",", {"", "", ""}, {}},
};

TEST(StrSep, PushesEveryToken) {
    for (const SplitCase &c : kSplitCases) {
        SCOPED_TRACE(testing::Message() << "text=[" << c.text << "]");
        List list;
        EXPECT_EQ(QLIBCStrSep(c.text, c.delim, list.address()), static_cast<int>(c.sep.size()));
        EXPECT_EQ(list.Items(), c.sep);
    }
}

TEST(StrTok, SkipsEmptyTokens) {
    for (const SplitCase &c : kSplitCases) {
        SCOPED_TRACE(testing::Message() << "text=[" << c.text << "]");
        List list;
        EXPECT_EQ(QLIBCStrTok(c.text, c.delim, list.address()), static_cast<int>(c.tok.size()));
        EXPECT_EQ(list.Items(), c.tok);
    }
}

TEST(StrSep, AppendsToTheListAndGrowsIt) {
    List list;
    ASSERT_GE(QLIBCSzListPush(list.address(), "first"), 0);
    // Enough text to outgrow the 512-byte block.
    std::string text;
    // The earlier item stays first, so tokens are appended to what the list already holds.
    Items expected = {"first"};
    for (int i = 0; i < 100; ++i) {
        const std::string item = "item-" + std::to_string(i);
        text += (i == 0 ? "" : ":") + item;
        expected.push_back(item);
    }
    // 100 counts only the tokens added by this call, not the list total of 101.
    EXPECT_EQ(QLIBCStrSep(text.c_str(), ":", list.address()), 100);
    EXPECT_EQ(list.Items(), expected);
}

TEST(StrSepTok, NullArgumentsAreRefused) {
    List list;
    using Fn = int (*)(const char *, const char *, QLIBSZLIST **);
    // Both functions are checked against the same null arguments but record different module
    // names.
    for (auto [fn, module] : {std::pair<Fn, const char *>{QLIBCStrSep, "str_sep"}, {QLIBCStrTok, "str_tok"}}) {
        SCOPED_TRACE(module);
        for (auto [src, delim, pp] : {std::tuple<const char *, const char *, QLIBSZLIST **>{nullptr, ",", list.address()},
                                      {"a", nullptr, list.address()},
                                      {"a", ",", nullptr}}) {
            ResetError();
            EXPECT_EQ(fn(src, delim, pp), -1);
            ExpectError(QLIB_ERR_BAD_ARGUMENT, module);
        }
    }
    // None of the refused calls pushed anything.
    EXPECT_TRUE(list.Items().empty());
}

TEST(StrSepPair, PushesTrimmedKeyAndValue) {
    struct Case {
        const char *text;
        Items pair;
    };
    // Blanks and quotes around the key and the value are removed, and only the first '=' splits,
    // so "a=b=c" keeps "b=c" as its value. An empty value is accepted.
    const std::vector<Case> cases = {
        {"key=value", {"key", "value"}},
        {"  key\t=  \"quoted value\" \r\n", {"key", "quoted value"}},
        {"key=", {"key", ""}},
        {"key = \"\"", {"key", ""}},
        {"a=b=c", {"a", "b=c"}},
        {"\"key\"=1", {"key", "1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        List list;
        // Success returns 0, not the count of the two pushed items.
        EXPECT_EQ(QLIBCStrSepPair(c.text, list.address()), 0);
        EXPECT_EQ(list.Items(), c.pair);
    }
}

TEST(StrSepPair, MissingEqualsOrKeyIsRefused) {
    // A text without '=' is refused, as is a key that is empty after trimming or unquoting;
    // nothing is pushed in either case.
    for (const char *text : {"no separator", "", "=value", "  \t= value", "\"\"=value"}) {
        SCOPED_TRACE(text);
        List list;
        ResetError();
        EXPECT_EQ(QLIBCStrSepPair(text, list.address()), -1);
        ExpectError(QLIB_ERR_BAD_ARGUMENT, "str_sep_pair");
        EXPECT_TRUE(list.Items().empty());
    }
    ResetError();
    EXPECT_EQ(QLIBCStrSepPair(nullptr, nullptr), -1);
    ExpectError(QLIB_ERR_BAD_ARGUMENT, "str_sep_pair");
}

}  // namespace
