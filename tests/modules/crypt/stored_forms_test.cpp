// The stored forms of a secret: the test of the current form, decryption,
// encryption and the re-store from an old form.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qlib/error.h"
#include "quil/crypt.h"

namespace {

using quil::crypt::RestoreFailure;
using quil::crypt::RestoreRules;
using quil::crypt::StoredForm;

// Encrypts text with QUILBufCrypt into a buffer exactly as long as the text and returns those raw
// bytes unencoded. cb goes in as the buffer's capacity, and no length reported back through it is
// used. Every case built from this helper therefore needs the raw cipher to be no longer than the
// text. A nonzero result is recorded as a test failure, but the bytes are still returned.
std::string Cipher(std::string_view text) {
    std::string out(text.size(), '\0');
    int cb = static_cast<int>(out.size());
    EXPECT_EQ(QUILBufCrypt(text.data(), static_cast<int>(text.size()), out.data(), &cb), 0);
    return out;
}

// The crypted form as the exported C operation writes it.
std::string SzEncrypted(const std::string &text) {
    // The buffer holds the base64 length of text.size() bytes, rounded up to whole groups of four
    // characters, plus the terminating zero. For example, "my secret" has 9 bytes, giving
    // (9+2)/3*4 = 12 characters and a 13-byte buffer. This sizing holds only while the crypted
    // form encodes exactly as many bytes as the text has.
    std::vector<char> out((text.size() + 2) / 3 * 4 + 1);
    EXPECT_NE(QLIBCryptSzEncrypt(text.c_str(), out.data(), static_cast<int>(out.size())), nullptr);
    return out.data();
}

std::string Stored(std::string_view text) {
    // A missing value is recorded as a failure, and "" is returned so the case tables below can
    // still be built.
    const std::optional<std::string> stored = quil::crypt::EncryptToStored(text);
    EXPECT_TRUE(stored.has_value());
    return stored.value_or("");
}

// Standard base64 through the exported encoder.
std::string Base64(std::string_view bytes) {
    // The returned line is copied into a std::string at once, before any later encoder call can
    // reach it.
    const char *line = SzBase64EncodeOneLineBytes(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_NE(line, nullptr);
    return line != nullptr ? line : "";
}

TEST(StoredForm, EncryptionIsTheCryptedFormOfTheCOperation) {
    // The texts cover the empty string, one byte, separator characters, non-ASCII UTF-8 and a
    // 700-byte text that spans many groups.
    const std::vector<std::string> texts = {"", "a", "p@ss:w|rd", "pässwörd", std::string(700, 'z')};
    for (const std::string &text : texts) {
        // The C++ result must match the C operation's output character for character, not just
        // decrypt to the same text.
        EXPECT_EQ(Stored(text), SzEncrypted(text)) << text;
    }
}

TEST(StoredForm, TellsTheCurrentFormFromPlainTextAndLookalikes) {
    const std::string stored = Stored("my secret");
    struct Case {
        const char *what;
        std::string value;
        bool isStored;
    };
    // The empty string counts as the current form. Several entries are correctly crypted but still
    // rejected because of what they decrypt to: a control character, a zero byte, or a cut UTF-8
    // sequence. The other false entries differ from a valid form only in length, padding,
    // whitespace or alphabet.
    const Case cases[] = {
        {"crypted", stored, true},
        {"crypted by the C operation", SzEncrypted("pässwörd"), true},
        {"crypted text with blanks", Stored("a b:c|d"), true},
        {"empty", "", true},
        {"plain text", "my secret", false},
        {"plain text of base64 letters", "abcd", false},
        {"base64 of the plain text", Base64("my secret"), false},
        {"unencoded cipher", Cipher("my secret"), false},
        {"a character short", stored.substr(0, stored.size() - 1), false},
        {"one filling too many", stored + "=", false},
        {"a newline after it", stored + "\n", false},
        {"a blank before it", " " + stored, false},
        {"a character outside the alphabet", "-" + stored.substr(1), false},
        {"crypted text with a control character", Stored("tab\there"), false},
        {"crypted text with a zero byte", Stored(std::string_view("ab\0cd", 5)), false},
        {"crypted text cut in a UTF-8 character", Stored("p\xc3"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case must get the same answer from both the test and the decryption, so neither can
        // accept a form the other refuses.
        EXPECT_EQ(quil::crypt::IsStoredForm(c.value), c.isStored);
        EXPECT_EQ(quil::crypt::DecryptStored(c.value).has_value(), c.isStored);
    }
    const std::optional<qlib::Secret> text = quil::crypt::DecryptStored(stored);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->view(), "my secret");
}

TEST(StoredForm, TheCurrentFormIsOneLineOfTheEncoderLimit) {
    // The -1 leaves room for the terminating zero. If the limit were 1024, (1023)/4*3 gives 765
    // bytes, which encode to 1020 characters. One more byte, 766, needs (768)/3*4 = 1024
    // characters plus a zero, which no longer fits.
    const std::string longest((QUIL_BASE64_LINE_MAX - 1) / 4 * 3, 'p');
    const std::optional<std::string> fits = quil::crypt::EncryptToStored(longest);
    ASSERT_TRUE(fits.has_value());
    EXPECT_EQ(fits->size(), (longest.size() + 2) / 3 * 4);
    EXPECT_FALSE(quil::crypt::EncryptToStored(longest + "p").has_value());
    // A refusal caused by the line limit sets the error record to buffer-too-small.
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BUFFER_TOO_SMALL);
    // The C operation keeps the same limit.
    std::vector<char> out(QUIL_BASE64_LINE_MAX + 8);
    EXPECT_EQ(QLIBCryptSzEncrypt((longest + "p").c_str(), out.data(), static_cast<int>(out.size())), nullptr);
    // On success the C operation returns the output pointer it was given.
    EXPECT_EQ(QLIBCryptSzEncrypt(longest.c_str(), out.data(), static_cast<int>(out.size())), out.data());
}

TEST(StoredForm, EncryptionLeavesTheSharedLineBufferAlone) {
    // The test keeps this pointer and never copies what it points at. The C encryption, the C++
    // encryption and a restore from the cipher form all run in between, and the text must still
    // read the same afterwards.
    const char *line = SzBase64EncodeOneLine("abc", 3);
    ASSERT_STREQ(line, "YWJj");
    char out[64];
    ASSERT_NE(QLIBCryptSzEncrypt("some password", out, sizeof out), nullptr);
    ASSERT_TRUE(quil::crypt::EncryptToStored("another password").has_value());
    std::string restored;
    ASSERT_EQ(quil::crypt::RestoreStored(Cipher("a third one"), {.from = StoredForm::kCipher}, &restored),
              RestoreFailure::kNone);
    EXPECT_STREQ(line, "YWJj");
}

TEST(StoredForm, AFailedDecryptionLeavesNoByteOfTheSecretInTheOutput) {
    // "my secret" gives 12 characters, which is whole groups. Appending "!A==" therefore adds a
    // separate group with a character outside the alphabet. The second bad value replaces the
    // ninth character with '*'.
    const std::string stored = SzEncrypted("my secret");   // 12 characters, whole groups
    for (const std::string &bad : {stored + "!A==", stored.substr(0, 8) + "*" + stored.substr(9)}) {
        SCOPED_TRACE(bad);
        // The buffer is filled with 'x' first, so any byte the failed decryption leaves unwritten
        // shows up.
        std::vector<char> out(32, 'x');
        EXPECT_EQ(QLIBCryptSzDecrypt(bad.c_str(), out.data(), static_cast<int>(out.size())), nullptr);
        // All 32 bytes must be zero, not only the part before the first zero. No partly decrypted
        // byte may stay anywhere in the buffer.
        EXPECT_EQ(std::string(out.data(), out.size()), std::string(out.size(), '\0'));
    }
}

TEST(StoredForm, DecodesStrictBase64IntoAHolder) {
    // The decoded bytes include an inner zero byte, and the holder must keep it and everything
    // after it.
    const std::optional<qlib::Secret> bytes = quil::crypt::DecodeBase64("YWIAYw==");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->view(), std::string_view("ab\0c", 4));
    // A single '=' where two are needed is refused, with the conversion error recorded.
    EXPECT_FALSE(quil::crypt::DecodeBase64("YWIAYw=").has_value());
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_CONVERSION);
    EXPECT_EQ(quil::crypt::Base64Line(std::string_view("ab\0c", 4)), "YWIAYw==");
    // MAX/4*3 bytes encode to exactly MAX characters, which leaves no room for the terminating
    // zero. If the limit were 1024, 768 bytes would give 1024 characters.
    EXPECT_FALSE(quil::crypt::Base64Line(std::string(QUIL_BASE64_LINE_MAX / 4 * 3, 'x')).has_value());
}

// A crypted value whose base64 is not the one the encoder writes: the last
// character carries bits that decoding drops.
std::string Uncanonical(const std::string &crypted) {
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string value = crypted;
    // A one-byte text has a one-byte cipher, so its form is two characters followed by "==". The
    // index before the first '=' is the second character, whose low four bits decoding ignores.
    const size_t last = value.find('=') - 1;   // a text of 1 byte: "XY==", Y's low 4 bits unused
    // In the encoder's output that character's alphabet index is a multiple of 16. Setting bit 0
    // therefore always picks a different character that decodes to the same byte.
    value[last] = kAlphabet[kAlphabet.find(value[last]) | 1];
    return value;
}

TEST(Restore, GivesTheCurrentFormOrFailsWithoutWriting) {
    const std::string zeroText("ab\0cd", 5);
    // 769 bytes is one more than passCode's maxText of 768.
    const std::string longText(769, 'p');
    // A text of 2403 bytes: its crypted form would be longer than a line.
    std::string tooLongForALine;
    // There are 801 groups of "AAAA", which is 3204 characters decoding to 2403 bytes, all of them
    // zero. The case therefore allows zero bytes, so that only the length can fail it.
    for (int i = 0; i < 801; ++i) {
        tooLongForALine += "AAAA";
    }
    struct Case {
        const char *what;
        std::string stored;
        RestoreRules rules;
        RestoreFailure failure;
        std::string restored;   // when there is no failure
        int error = 0;          // the error record after a failure
    };
    const RestoreRules fromCipher{.from = StoredForm::kCipher};
    const RestoreRules fromCrypted{.from = StoredForm::kCrypted};
    // This rule set accepts zero bytes in the decrypted text and caps it at 768 bytes.
    const RestoreRules passCode{.from = StoredForm::kCrypted, .maxText = 768, .zeroBytes = true};
    const Case cases[] = {
        {"cipher to crypted", Cipher("bind me"), fromCipher, RestoreFailure::kNone, Stored("bind me")},
        {"cipher of UTF-8 text", Cipher("pässwörd"), fromCipher, RestoreFailure::kNone, Stored("pässwörd")},
        {"crypted already, from the cipher form", Stored("bind me"), fromCipher, RestoreFailure::kNone,
         Stored("bind me")},
        {"empty, from the cipher form", "", fromCipher, RestoreFailure::kNone, ""},
        {"crypted, again", Stored("server secret"), fromCrypted, RestoreFailure::kNone, Stored("server secret")},
        {"crypted, base64 not as the encoder writes it", Uncanonical(Stored("k")), fromCrypted,
         RestoreFailure::kNone, Stored("k")},
        {"empty, crypted", "", fromCrypted, RestoreFailure::kNone, ""},
        {"not base64", "not base64!", fromCrypted, RestoreFailure::kNotDecodable, "", QLIB_ERR_CONVERSION},
        {"plain base64 letters cut short", "abc", passCode, RestoreFailure::kNotDecodable, "", QLIB_ERR_CONVERSION},
        {"cipher with a zero byte", Cipher(zeroText), fromCipher, RestoreFailure::kZeroByte, "",
         QLIB_ERR_CONVERSION},
        {"crypted with a zero byte", Stored(zeroText), fromCrypted, RestoreFailure::kZeroByte, "",
         QLIB_ERR_CONVERSION},
        {"crypted with a zero byte, kept whole", Stored(zeroText), passCode, RestoreFailure::kNone,
         Stored(zeroText)},
        {"the longest pass code", Stored(std::string(768, 'p')), passCode, RestoreFailure::kNone,
         Stored(std::string(768, 'p'))},
        {"a pass code too long", Stored(longText), passCode, RestoreFailure::kTooLong, "",
         QLIB_ERR_BUFFER_TOO_SMALL},
        {"a text too long for a line", tooLongForALine, {.zeroBytes = true}, RestoreFailure::kTooLong, "",
         QLIB_ERR_BUFFER_TOO_SMALL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The sentinel value shows whether a failed restore wrote to the output at all.
        std::string out = "untouched";
        // The error record is cleared, so the check after a failure sees only the code this
        // restore set.
        QLIBCErrSetCode(0);
        ASSERT_EQ(quil::crypt::RestoreStored(c.stored, c.rules, &out), c.failure);
        if (c.failure == RestoreFailure::kNone) {
            EXPECT_EQ(out, c.restored);
            // A result whose text holds a zero byte is not the current form (see the zero-byte
            // case above). The check is relaxed only when the rules allowed such bytes.
            EXPECT_TRUE(quil::crypt::IsStoredForm(out) || c.rules.zeroBytes);
        } else {
            EXPECT_EQ(out, "untouched");
            EXPECT_EQ(QLIBCErrGet(), c.error);
        }
    }
    // This guards the case table: the altered value must really differ from what the encoder
    // writes.
    EXPECT_NE(Uncanonical(Stored("k")), Stored("k"));
}

TEST(Restore, ASecondRunChangesNothing) {
    // The loop variable is a std::string built from each literal. The texts include CJK UTF-8 to
    // exercise multibyte characters.
    for (const std::string text : {"bind me", "mount:c", "密码"}) {
        std::string once;
        ASSERT_EQ(quil::crypt::RestoreStored(Cipher(text), {.from = StoredForm::kCipher}, &once),
                  RestoreFailure::kNone);
        std::string twice;
        // Restoring a value that is already in the current form, under the cipher rules, must
        // return it unchanged.
        ASSERT_EQ(quil::crypt::RestoreStored(once, {.from = StoredForm::kCipher}, &twice), RestoreFailure::kNone);
        EXPECT_EQ(twice, once);
        const std::optional<qlib::Secret> back = quil::crypt::DecryptStored(twice);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->view(), text);
    }
}

}  // namespace
