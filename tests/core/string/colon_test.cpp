/*
 * Tests QLIBCStrEncodeColon and QLIBCStrDecodeColon, which write ':' as ';,' and ';' as ';;' and
 * back again, so the encoded text holds no colon. Each returns the length written, or -1 with an
 * error code when the output is too small or the arguments are bad. Encode and Decode fill their
 * buffer with X and return it up to the first NUL. The empty results expected on failure show the
 * call wrote a NUL at the start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "qlib/str.h"
#include "string_test_support.h"

namespace {

using string_test::ExpectError;
using string_test::ResetError;

struct ColonCase {
    std::string plain;
    std::string encoded;
};

// The last pair shows that escapes are read left to right: ";;," decodes as ";;" and then a plain
// ",".
const std::vector<ColonCase> kCases = {
    {"", ""},
    {"plain text", "plain text"},
    {":", ";,"},
    {";", ";;"},
    {"a:b;c", "a;,b;;c"},
    {"::;;", ";,;,;;;;"},
    {";,", ";;,"},
};

std::string Encode(const std::string &plain, int cbOut, int *rc) {
    // At least one byte is allocated, so data() points into storage even for a size of 0.
    std::vector<char> out(static_cast<size_t>(std::max(cbOut, 1)), 'X');
    *rc = QLIBCStrEncodeColon(plain.c_str(), out.data(), cbOut);
    return out.data();
}

std::string Decode(const std::string &encoded, int cbOut, int *rc) {
    std::vector<char> out(static_cast<size_t>(std::max(cbOut, 1)), 'X');
    *rc = QLIBCStrDecodeColon(encoded.c_str(), out.data(), cbOut);
    return out.data();
}

TEST(StrColon, EncodesAndDecodesBack) {
    for (const ColonCase &c : kCases) {
        SCOPED_TRACE(c.plain);
        int rc = 0;
        // Callers size the encoding buffer as twice the input plus one.
        EXPECT_EQ(Encode(c.plain, static_cast<int>(2 * c.plain.size() + 1), &rc), c.encoded);
        EXPECT_EQ(rc, static_cast<int>(c.encoded.size()));
        EXPECT_EQ(Decode(c.encoded, static_cast<int>(c.encoded.size() + 1), &rc), c.plain);
        EXPECT_EQ(rc, static_cast<int>(c.plain.size()));
    }
}

TEST(StrColon, OneColonAndOneSemicolonAddTwoCharacters) {
    const std::string plain = "user:pass;word";
    int rc = 0;
    const std::string encoded = Encode(plain, 64, &rc);
    // "user:pass;word" holds one colon and one semicolon, and each grows by one byte, so 14
    // characters become 16.
    EXPECT_EQ(encoded.size(), plain.size() + 2);
    EXPECT_EQ(encoded.find(':'), std::string::npos);
    EXPECT_EQ(Decode(encoded, 64, &rc), plain);
}

TEST(StrColon, EncodingNeedsRoomForTextAndTerminator) {
    for (const ColonCase &c : kCases) {
        SCOPED_TRACE(c.plain);
        int rc = 0;
        EXPECT_EQ(Encode(c.plain, static_cast<int>(c.encoded.size() + 1), &rc), c.encoded);
        EXPECT_EQ(rc, static_cast<int>(c.encoded.size()));
        // An empty encoding needs only its terminator, so there is no smaller size to try.
        if (c.encoded.empty()) {
            continue;
        }
        ResetError();
        // One byte short: for example, "a:b;c" encodes to 7 characters, and 7 bytes leave no place
        // for the NUL.
        EXPECT_EQ(Encode(c.plain, static_cast<int>(c.encoded.size()), &rc), "");
        EXPECT_EQ(rc, -1);
        ExpectError(QLIB_ERR_BUFFER_TOO_SMALL, "str_encode_colon");
    }
}

TEST(StrColon, DecodingStopsAtAnUnknownEscape) {
    struct Case {
        std::string encoded;
        std::string decoded;
    };
    // Decoding stops before ";x", ";:" or a trailing lone ";", and returns what it had so far, so
    // "a;,b;:c" gives "a:b".
    const std::vector<Case> cases = {
        {"ab;xcd", "ab"},
        {"a;,b;:c", "a:b"},
        {"tail;", "tail"},
        {";", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoded);
        int rc = 0;
        EXPECT_EQ(Decode(c.encoded, 64, &rc), c.decoded);
        EXPECT_EQ(rc, static_cast<int>(c.decoded.size()));
    }
}

TEST(StrColon, DecodingNeedsAtLeastTheInputLength) {
    const std::string encoded = ";,;,;,";  // decodes to three characters
    int rc = 0;
    ResetError();
    // The size check uses the input length, not the decoded one: ";,;,;," gives only three
    // characters, yet 5 bytes are refused and 6 accepted.
    EXPECT_EQ(Decode(encoded, static_cast<int>(encoded.size() - 1), &rc), "");
    EXPECT_EQ(rc, -1);
    ExpectError(QLIB_ERR_BUFFER_TOO_SMALL, "str_decode_colon");
    EXPECT_EQ(Decode(encoded, static_cast<int>(encoded.size()), &rc), ":::");
    EXPECT_EQ(rc, 3);
}

TEST(StrColon, DecodingKeepsRoomForTheTerminator) {
    // Without escapes the decoded text is as long as the input, so an output
    // of exactly that length cannot take its terminator.
    const std::string encoded = "abc";
    int rc = 0;
    ResetError();
    EXPECT_EQ(Decode(encoded, static_cast<int>(encoded.size()), &rc), "");
    EXPECT_EQ(rc, -1);
    ExpectError(QLIB_ERR_BUFFER_TOO_SMALL, "str_decode_colon");
}

TEST(StrColon, BadArgumentsAreRefused) {
    char buf[16] = "a:b";
    char out[16];
    using Fn = int (*)(const char *, char *, int);
    for (auto [fn, module] : {std::pair<Fn, const char *>{QLIBCStrEncodeColon, "str_encode_colon"},
                              {QLIBCStrDecodeColon, "str_decode_colon"}}) {
        SCOPED_TRACE(module);
        // Each pair is refused: null input, null output, output equal to the input, and output
        // overlapping it one byte in. buf stays "a:b" throughout.
        for (auto [in, o] : {std::pair<const char *, char *>{nullptr, out}, {buf, nullptr}, {buf, buf}, {buf, buf + 1}}) {
            ResetError();
            EXPECT_EQ(fn(in, o, 8), -1);
            ExpectError(QLIB_ERR_BAD_ARGUMENT, module);
        }
        EXPECT_STREQ(buf, "a:b");
    }
}

}  // namespace
