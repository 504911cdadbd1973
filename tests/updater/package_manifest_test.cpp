// The update's file list "update.manifest": SHA-256 digests, the name rule,
// the parser on lists made by sha256sum and on every form it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "test_support/run_program.h"
#include "test_support/temp_dir.h"
#include "updater/package/manifest.h"
#include "updater/package/sha256.h"

namespace {

using package::IsManifestName;
using package::Manifest;
using package::ManifestEntry;
using package::Sha256;
using package::Sha256Hex;
using test_support::RunProgram;
using test_support::TempDir;

// Digests of the standard test messages.
constexpr const char *kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Checked by the tests below: Sha256Hex("abc") must give this value, and a million 'a' bytes must
// give the next one, whether fed at once or in pieces.
constexpr const char *kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char *kMillionADigest = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

// Two checksums that are well-formed, with 64 lowercase hexadecimal digits. Parse only looks at
// the text, so they need not be the digest of any file.
const std::string kHashA(64, 'a');
const std::string kHashB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// One line as sha256sum writes it in text mode: the digest, two blanks, the name, a newline. For
// example, Line(kHashA, "a") is 64 'a's followed by "  a\n".
std::string Line(const std::string &hash, const std::string &name) { return hash + "  " + name + "\n"; }

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(Sha256Hex(""), kEmptyDigest);
    EXPECT_EQ(Sha256Hex("abc"), kAbcDigest);
    // The longest standard message, which spans many 64-byte blocks of SHA-256.
    EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), kMillionADigest);
}

// The same million bytes are given in 999-byte pieces. These cut across the 64-byte block
// boundaries, so the digest must carry partial blocks from one Update to the next.
TEST(Sha256, PiecesMakeTheDigestOfTheWhole) {
    const std::string piece(999, 'a');
    Sha256 digest;
    size_t given = 0;
    // 999 * 1001 = 999999 fits and 999 * 1002 does not, so the loop runs 1001 times and leaves
    // given at 999999.
    for (; given + piece.size() <= 1000000; given += piece.size()) {
        digest.Update(piece.data(), piece.size());
    }
    // This call adds the one byte still missing.
    digest.Update(piece.data(), 1000000 - given);
    // An empty update with a null pointer must change nothing.
    digest.Update(nullptr, 0);
    EXPECT_EQ(digest.Finish(), kMillionADigest);
}

// Finish hands out the digest and starts over. A second Finish with nothing fed therefore gives
// the digest of the empty message, and the object can be used again.
TEST(Sha256, FinishStartsANewDigest) {
    Sha256 digest;
    digest.Update("abc", 3);
    EXPECT_EQ(digest.Finish(), kAbcDigest);
    EXPECT_EQ(digest.Finish(), kEmptyDigest);
    digest.Update("ab", 2);
    digest.Update("c", 1);
    EXPECT_EQ(digest.Finish(), kAbcDigest);
}

TEST(Sha256, AgreesWithSha256sum) {
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 70000; ++i) {
        // Adding i / 251 to i * 7 keeps the bytes from repeating every 256 positions.
        bytes += static_cast<char>(i * 7 + i / 251);
    }
    ASSERT_TRUE(test_support::WriteFile(dir.Path("blob"), bytes));
    const auto result = RunProgram({"sha256sum", dir.Path("blob")});
    ASSERT_EQ(result.status, 0) << result.err;
    // sha256sum prints the 64 hexadecimal digits first and then the name, so only the first 64
    // characters are compared.
    EXPECT_EQ(result.out.substr(0, 64), Sha256Hex(bytes));
}

struct NameCase {
    std::string name;
    bool listed;
};

// Names may hold blanks, non-ASCII bytes, leading dots and dots inside a component. They are
// refused when empty, longer than 255 bytes, absolute, or when they have a "." or ".." component,
// an empty component (a trailing slash included), a leading backslash, or a control byte such as
// NUL, DEL or ESC.
TEST(ManifestName, Rule) {
    const std::vector<NameCase> cases = {
        {"hda1.tgz", true},
        {"packages/Photo Station-1.2.spk", true},
        {"packages/ünïcode.spk", true},
        {".hidden", true},
        {"a..b/...", true},
        {"a b ", true},
        {std::string(255, 'n'), true},
        {"", false},
        {std::string(256, 'n'), false},
        {"..", false},
        {"../etc/shadow", false},
        {"packages/../../etc/shadow", false},
        {"packages/..", false},
        {".", false},
        {"./hda1.tgz", false},
        {"packages/./a", false},
        {"/etc/shadow", false},
        {"packages//a", false},
        {"packages/", false},
        {"\\hda1.tgz", false},
        {"a\nb", false},
        {"a\tb", false},
        {std::string("a\0b", 3), false},
        {"a\x7f", false},
        {"a\x1b[2J", false},
    };
    for (const NameCase &c : cases) {
        // The name is quoted so that blanks at its ends show in a failure.
        EXPECT_EQ(IsManifestName(c.name), c.listed) << '"' << c.name << '"';
    }
}

struct ValidCase {
    const char *what;
    std::string text;
    std::vector<std::pair<std::string, std::string>> entries;  // name, digest
};

TEST(ManifestParse, Valid) {
    // "packages/" is 9 bytes, so with 246 'x's the name is exactly 255 bytes, the longest one
    // accepted.
    const std::string longName = "packages/" + std::string(246, 'x');
    const std::vector<ValidCase> cases = {
        {"one file", Line(kHashA, "hda1.tgz"), {{"hda1.tgz", kHashA}}},
        {"files at the top and in packages",
         Line(kHashA, "VERSION") + Line(kHashB, "packages/a.spk") + Line(kHashA, "packages/b.spk"),
         {{"VERSION", kHashA}, {"packages/a.spk", kHashB}, {"packages/b.spk", kHashA}}},
        {"blanks in and around a name", Line(kHashB, " a b ") + Line(kHashA, "c"), {{" a b ", kHashB}, {"c", kHashA}}},
        {"a name of 255 bytes", Line(kHashB, longName), {{longName, kHashB}}},
        {"dots that are not a component of their own", Line(kHashA, "..a/b../.c"), {{"..a/b../.c", kHashA}}},
    };
    for (const ValidCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A leftover value shows whether Parse clears the error when it succeeds.
        std::string error = "left from before";
        const std::optional<Manifest> manifest = Manifest::Parse(c.text, &error);
        ASSERT_TRUE(manifest.has_value()) << error;
        EXPECT_EQ(error, "");
        // Entries keep the order of the lines.
        ASSERT_EQ(manifest->Entries().size(), c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(manifest->Entries()[i].name, c.entries[i].first);
            EXPECT_EQ(manifest->Entries()[i].sha256, c.entries[i].second);
            // HashOf finds a listed name and returns null for any other, the empty name included.
            const std::string *hash = manifest->HashOf(c.entries[i].first);
            ASSERT_NE(hash, nullptr);
            EXPECT_EQ(*hash, c.entries[i].second);
        }
        EXPECT_EQ(manifest->HashOf("unlisted"), nullptr);
        EXPECT_EQ(manifest->HashOf(""), nullptr);
    }
}

struct RefusedCase {
    const char *what;
    std::string text;
    std::string error;
};

TEST(ManifestParse, Refused) {
    // Upper-case digits in the first six places; the rest stays lowercase, so only the case is
    // wrong.
    const std::string upper = "ABCDEF" + kHashA.substr(6);
    // Errors count lines from 1. In a quoted name, backslashes, quotes and control bytes appear as
    // \x with two upper-case hexadecimal digits; for example, a\x01"b becomes a\x01\x22b. A name
    // over 255 bytes is cut to 80 bytes followed by "...". A name without a checksum is reported
    // as a checksum error, and a name listed twice is reported with both line numbers.
    const std::vector<RefusedCase> cases = {
        {"empty", "", "the manifest is empty"},
        {"only line without newline", kHashA + "  a", "line 1: the last line does not end with a newline"},
        {"last line without newline", Line(kHashA, "a") + kHashB + "  b",
         "line 2: the last line does not end with a newline"},
        {"empty line", "\n", "line 1: the line is empty"},
        {"empty line at the end", Line(kHashA, "a") + "\n", "line 2: the line is empty"},
        {"binary-mode marker", kHashA + " *hda1.tgz\n",
         "line 1: the name is marked binary (\"*\"): the manifest must be written in text mode"},
        {"escaped name", "\\" + Line(kHashA, "a\\\\b"),
         "line 1: the line begins with a backslash: sha256sum escaped an unusual name"},
        {"DOS line end", kHashA + "  a\r\n", "line 1: the line ends with a carriage return (DOS line ends)"},
        {"upper-case digits", Line(upper, "a"), "line 1: the checksum is not 64 lowercase hexadecimal digits"},
        {"63 digits", Line(kHashA.substr(1), "a"), "line 1: the checksum is not 64 lowercase hexadecimal digits"},
        {"65 digits", Line(kHashA + "a", "a"), "line 1: the checksum is not 64 lowercase hexadecimal digits"},
        {"not a digit", Line("g" + kHashA.substr(1), "a"),
         "line 1: the checksum is not 64 lowercase hexadecimal digits"},
        {"line of a name only", "hda1.tgz\n", "line 1: the checksum is not 64 lowercase hexadecimal digits"},
        {"one blank", kHashA + " a\n", "line 1: the checksum is not followed by two blanks"},
        {"a tab", kHashA + "\ta\n", "line 1: the checksum is not followed by two blanks"},
        {"no name", kHashA + "  \n", "line 1: the name \"\" is empty"},
        {"parent directory", Line(kHashA, "a") + Line(kHashB, "b") + Line(kHashA, "../etc/shadow"),
         "line 3: the name \"../etc/shadow\" leaves the update directory"},
        {"parent directory inside", Line(kHashA, "packages/../../x"),
         "line 1: the name \"packages/../../x\" leaves the update directory"},
        {"absolute name", Line(kHashA, "/etc/shadow"), "line 1: the name \"/etc/shadow\" is an absolute path"},
        {"empty component", Line(kHashA, "packages//a"), "line 1: the name \"packages//a\" has an empty component"},
        {"directory name", Line(kHashA, "packages/"), "line 1: the name \"packages/\" has an empty component"},
        {"dot component", Line(kHashA, "./a"), "line 1: the name \"./a\" has a \".\" component"},
        {"leading backslash in the name", Line(kHashA, "\\a"),
         "line 1: the name \"\\x5Ca\" begins with a backslash"},
        {"control character", Line(kHashA, "a\x01\"b"),
         "line 1: the name \"a\\x01\\x22b\" holds a control character"},
        {"NUL byte", Line(kHashA, std::string("a\0b", 3)), "line 1: the name \"a\\x00b\" holds a control character"},
        {"delete character", Line(kHashA, "a\x7f"), "line 1: the name \"a\\x7F\" holds a control character"},
        {"name of 256 bytes", Line(kHashA, std::string(256, 'n')),
         "line 1: the name \"" + std::string(80, 'n') + "...\" is longer than 255 bytes"},
        {"name listed twice", Line(kHashA, "packages/a") + Line(kHashB, "b") + Line(kHashB, "packages/a"),
         "line 3: the name \"packages/a\" is listed twice (first on line 1)"},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // Refusal must not depend on having somewhere to write the error.
        EXPECT_FALSE(Manifest::Parse(c.text, &error).has_value());
        EXPECT_EQ(error, c.error);
        // A null error pointer must give the same verdict.
        EXPECT_FALSE(Manifest::Parse(c.text, nullptr).has_value());
    }
}

// A manifest written by sha256sum in the update directory, as a vendor makes
// it, lists each file with the digest of its bytes; sha256sum's binary mode
// is refused.
class ManifestFromSha256sum : public testing::Test {
protected:
    // The files cover a name with a blank inside a subdirectory, an empty file and a 100000-byte
    // file.
    void SetUp() override {
        files_ = {{"VERSION", "buildnumber=\"2300\"\n"},
                  {"hda1.tgz", std::string(100000, 'z')},
                  {"packages/Photo Station.spk", "photo"},
                  {"packages/empty.spk", ""}};
        for (const auto &[name, bytes] : files_) {
            ASSERT_TRUE(test_support::WriteFile(dir_.Path(name), bytes));
        }
    }

    // sha256sum runs inside the update directory with relative names, so the manifest lists the
    // names as Parse expects them. EXPECT_EQ is used because gtest's ASSERT macros only work in
    // functions that return void.
    std::string Sha256sum(const std::string &mode) const {
        std::vector<std::string> args = {"sha256sum", mode};
        for (const auto &[name, bytes] : files_) {
            args.push_back(name);
        }
        const auto result = RunProgram(args, dir_.path());
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }

    TempDir dir_;
    std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(ManifestFromSha256sum, TextModeListsEveryFile) {
    std::string error;
    // In text mode, sha256sum puts two blanks between the digest and the name.
    const std::optional<Manifest> manifest = Manifest::Parse(Sha256sum("--text"), &error);
    ASSERT_TRUE(manifest.has_value()) << error;
    ASSERT_EQ(manifest->Entries().size(), files_.size());
    for (const auto &[name, bytes] : files_) {
        const std::string *hash = manifest->HashOf(name);
        ASSERT_NE(hash, nullptr) << name;
        EXPECT_EQ(*hash, Sha256Hex(bytes)) << name;
    }
}

TEST_F(ManifestFromSha256sum, BinaryModeIsRefused) {
    std::string error;
    // In binary mode, sha256sum marks each name with "*", and the first line is already refused.
    EXPECT_FALSE(Manifest::Parse(Sha256sum("--binary"), &error).has_value());
    EXPECT_THAT(error, testing::StartsWith("line 1: the name is marked binary"));
}

}  // namespace
