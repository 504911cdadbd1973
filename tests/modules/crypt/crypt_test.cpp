/*
 * Checks base64 encoding and decoding against known vectors, the byte cipher QUILBufCrypt and its
 * string form QUILStrCrypt, the stored-password form of QLIBCryptSzEncrypt and QLIBCryptSzDecrypt,
 * and QUILCryptIsPlainText. Each refused call returns -1 or nullptr, and the test then reads the
 * reason with QLIBCErrGet. The cipher tests tie the functions together: StrCrypt must give the
 * same bytes as BufCrypt, and SzEncrypt output must differ from plain base64 of the same password.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qlib/error.h"
#include "quil/crypt.h"

namespace {

// One vector: data holds the raw bytes, and text holds their expected base64 form.
struct Base64Case {
    std::string data;
    std::string text;
};

// The test vectors of the base64 standard, and bytes that use "+" and "/".
const Base64Case kVectors[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},           {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
};

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    for (const Base64Case &c : kVectors) {
        SCOPED_TRACE(c.text);
        const char *encoded = SzBase64EncodeOneLineBytes(c.data.data(), static_cast<int>(c.data.size()));
        ASSERT_NE(encoded, nullptr);
        EXPECT_EQ(std::string(encoded), c.text);
        // The buffer has one spare byte. cb goes in as the capacity and comes back as the number
        // of bytes decoded, which is why it sets the length compared below.
        std::vector<char> out(c.data.size() + 1);
        int cb = static_cast<int>(out.size());
        ASSERT_EQ(QUILEncodingBase64Decode(c.text.data(), static_cast<int>(c.text.size()), out.data(), &cb), 0);
        EXPECT_EQ(std::string(out.data(), static_cast<size_t>(cb)), c.data);
    }
}

TEST(Base64, DecoderRefusesAnythingButWholeValidGroups) {
    // Each text breaks a different rule: a length that is not a multiple of four, padding in the
    // middle or at the start, data after padding, characters outside the alphabet, blanks, or the
    // URL-safe alphabet.
    const char *invalid[] = {"abc",  "ab=c", "a===", "Zg==Zg==", "Zm9v!A==", "pass word", "Zm9v\n", "=Zm9",
                             "Zg=A", "a-b_"};
    for (const char *text : invalid) {
        SCOPED_TRACE(text);
        char out[32];
        int cb = sizeof out;
        EXPECT_EQ(QUILEncodingBase64Decode(text, static_cast<int>(std::strlen(text)), out, &cb), -1);
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_CONVERSION);
    }
}

TEST(Base64, DecoderReportsTooSmallAnOutput) {
    char out[2];
    int cb = sizeof out;
    // "Zm9v" decodes to three bytes, one more than the buffer holds.
    EXPECT_EQ(QUILEncodingBase64Decode("Zm9v", 4, out, &cb), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BUFFER_TOO_SMALL);
}

// The first form treats its input as a C string. With length 4 it encodes only "ab", giving
// "YWI=". The Bytes form encodes all four bytes, the zero included.
TEST(Base64, OneLineFormStopsAtTheFirstZeroByteAndTheOtherDoesNot) {
    const char data[] = {'a', 'b', '\0', 'c'};
    EXPECT_STREQ(SzBase64EncodeOneLine(data, sizeof data), "YWI=");
    EXPECT_STREQ(SzBase64EncodeOneLine(data, 1), "YQ==");
    EXPECT_STREQ(SzBase64EncodeOneLineBytes(data, sizeof data), "YWIAYw==");
}

TEST(Base64, TextLongerThanTheLineBufferIsRefused) {
    // As an example, with a line maximum of 64: fits is 45 bytes and encodes to 60 characters,
    // while tooLong is 48 bytes, encodes to 64 characters and is refused.
    const std::string fits(QUIL_BASE64_LINE_MAX / 4 * 3 - 3, 'x');
    const std::string tooLong(QUIL_BASE64_LINE_MAX / 4 * 3, 'x');
    const char *encoded = SzBase64EncodeOneLine(fits.data(), static_cast<int>(fits.size()));
    ASSERT_NE(encoded, nullptr);
    EXPECT_EQ(std::strlen(encoded), (fits.size() + 2) / 3 * 4);
    EXPECT_EQ(SzBase64EncodeOneLine(tooLong.data(), static_cast<int>(tooLong.size())), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BUFFER_TOO_SMALL);
}

TEST(BufCrypt, IsItsOwnInverseAndKeepsTheLength) {
    std::vector<unsigned char> data(700);
    for (size_t i = 0; i < data.size(); ++i) {
        // Because 7 is odd, i*7+3 taken modulo 256 runs through all 256 values, and 700 bytes
        // covers more than two full cycles.
        data[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    std::vector<unsigned char> cipher(data.size());
    int cb = static_cast<int>(cipher.size());
    ASSERT_EQ(QUILBufCrypt(data.data(), static_cast<int>(data.size()), cipher.data(), &cb), 0);
    EXPECT_EQ(cb, static_cast<int>(data.size()));
    EXPECT_NE(cipher, data);
    std::vector<unsigned char> back(data.size());
    cb = static_cast<int>(back.size());
    ASSERT_EQ(QUILBufCrypt(cipher.data(), static_cast<int>(cipher.size()), back.data(), &cb), 0);
    EXPECT_EQ(back, data);
}

TEST(BufCrypt, EveryByteValueIsChangedAtTheFirstPosition) {
    // The pairing has no fixed point, so no byte is stored as itself.
    for (int value = 0; value < 256; ++value) {
        const auto in = static_cast<unsigned char>(value);
        unsigned char out = 0;
        int cb = 1;
        ASSERT_EQ(QUILBufCrypt(&in, 1, &out, &cb), 0);
        EXPECT_NE(out, in) << value;
    }
}

TEST(BufCrypt, RefusesTooSmallAnOutputAndMissingBuffers) {
    unsigned char out[3];
    int cb = sizeof out;
    // Four input bytes do not fit in three output bytes. The later calls reuse cb and fail on the
    // missing buffer instead.
    EXPECT_EQ(QUILBufCrypt("abcd", 4, out, &cb), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(QUILBufCrypt(nullptr, 1, out, &cb), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(QUILBufCrypt("a", 1, nullptr, &cb), -1);
}

TEST(StrCrypt, NeedsRoomForTheTerminatorAndMatchesBufCrypt) {
    char out[6];
    // "secret" has six characters, so a size of 6 leaves no room for the NUL. With size 7 the call
    // returns the length, 6.
    EXPECT_EQ(QUILStrCrypt("secret", out, 6), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BUFFER_TOO_SMALL);
    char big[7];
    ASSERT_EQ(QUILStrCrypt("secret", big, 7), 6);
    char viaBuf[6];
    int cb = sizeof viaBuf;
    ASSERT_EQ(QUILBufCrypt("secret", 6, viaBuf, &cb), 0);
    EXPECT_EQ(std::memcmp(big, viaBuf, 6), 0);
    EXPECT_EQ(big[6], '\0');
}

TEST(SzCrypt, EncryptThenDecryptGivesThePasswordBack) {
    const std::string passwords[] = {"", "a", "p@ss:w|rd", "pässwörd", std::string(500, 'z')};
    for (const std::string &password : passwords) {
        SCOPED_TRACE(password);
        // The buffer has room for the base64 length plus the NUL. For example, 500 bytes give
        // (502/3)*4 = 668 characters, so 669 bytes.
        std::vector<char> crypted((password.size() + 2) / 3 * 4 + 1);
        ASSERT_EQ(QLIBCryptSzEncrypt(password.c_str(), crypted.data(), static_cast<int>(crypted.size())),
                  crypted.data());
        // The empty password is not compared.
        if (!password.empty()) {
            EXPECT_NE(std::string(crypted.data()),
                      std::string(SzBase64EncodeOneLine(password.data(), static_cast<int>(password.size()))))
                << "stored as plain base64";
        }
        // The output holds exactly the password and its NUL, so the decrypted text must fit
        // exactly.
        std::vector<char> plain(password.size() + 1);
        ASSERT_EQ(QLIBCryptSzDecrypt(crypted.data(), plain.data(), static_cast<int>(plain.size())), plain.data());
        EXPECT_EQ(std::string(plain.data()), password);
    }
}

TEST(SzCrypt, EncryptNeedsTheFullCapacity) {
    // Four bytes take two groups of four characters and the NUL.
    char out[9];
    EXPECT_EQ(QLIBCryptSzEncrypt("abcd", out, 8), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BUFFER_TOO_SMALL);
    ASSERT_EQ(QLIBCryptSzEncrypt("abcd", out, 9), out);
    EXPECT_EQ(std::strlen(out), 8u);
}

TEST(SzCrypt, DecryptRefusesTextThatIsNotBase64) {
    char out[64];
    // The '!' and the blank are outside the base64 alphabet.
    EXPECT_EQ(QLIBCryptSzDecrypt("not base64!", out, sizeof out), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_CONVERSION);
}

}  // namespace

namespace {

TEST(PlainText, TypedTextPassesAndDecryptedNoiseDoesNot) {
    struct Case {
        std::string text;
        int plain;
    };
    // Multibyte UTF-8 text counts as plain. Tab, newline, DEL, a lone lead byte, the overlong
    // encoding of NUL and random bytes do not. A null pointer gives 0, while the empty text gives
    // 1.
    const Case cases[] = {
        {"", 1},          {"p@ss word:1", 1}, {"pässwörd", 1}, {"密码", 1},         {"tab\there", 0},
        {"nl\n", 0},      {"\x7f", 0},        {"\xc3", 0},     {"\xfdP\xb7\xc6Z\x1a", 0}, {"\xc0\x80", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QUILCryptIsPlainText(c.text.data(), static_cast<int>(c.text.size())), c.plain) << c.text;
    }
    EXPECT_EQ(QUILCryptIsPlainText(nullptr, 0), 0);
}

}  // namespace
