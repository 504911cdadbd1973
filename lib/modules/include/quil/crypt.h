// Password encoding: the library's reversible byte cipher and the base64 forms
// in which stored passwords and secrets are kept in configuration files.
//
// Stored forms of a secret:
//   base64   standard base64 of the secret's text;
//   cipher   QUILBufCrypt over the secret's bytes, unencoded;
//   crypted  QLIBCryptSzEncrypt: QUILBufCrypt over the text, then base64.
//
// The cipher is its own inverse: one call encrypts, a second one over the
// output decrypts. It keeps the length of its input. Its tables are built once
// per process from a key: the value of "bufcryptkey" in
// "/etc.defaults/quilinfo.conf" when that file sets one, else the built-in
// default kept in crypt_internal.h. Every reader and writer of the same files
// must see the same key.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Base64 output of the one-line encoder is kept in a shared buffer of this
// size (the text and its NUL). The C++ operations below never use it.
enum { QUIL_BASE64_LINE_MAX = 3072 };

// Ciphers iLen bytes of pData into pOut, which holds *pcbOut bytes; sets
// *pcbOut to iLen. Returns 0, or -1 (too small an output: 0x0100; a missing
// buffer: 0x0D00). pData and pOut may be the same buffer.
int QUILBufCrypt(const void *pData, int iLen, void *pOut, int *pcbOut);

// QUILBufCrypt over the text up to its NUL, followed by a NUL. Needs a
// capacity larger than the text's length. Returns the length, or -1.
// Cipher output may hold zero bytes: use QUILBufCrypt with explicit lengths
// to decrypt stored values.
int QUILStrCrypt(const char *szText, char *szOut, int cbOut);

// The crypted form of a text: cipher, then base64. cbOut must be at least
// (length + 2) / 3 * 4 + 1, and the form is one line of less than
// QUIL_BASE64_LINE_MAX characters. Returns szOut, or NULL (0x0100).
char *QLIBCryptSzEncrypt(const char *szPlain, char *szOut, int cbOut);

// The text of a crypted form: strict base64 decoding, then the cipher; the
// result ends with a NUL. Returns szOut, or NULL (not valid base64: 0x8000;
// too small an output: 0x0100) with every byte of szOut zeroed.
char *QLIBCryptSzDecrypt(const char *szCrypted, char *szOut, int cbOut);

// Strict base64 decoding: succeeds only when all cbText characters are
// consumed (a multiple of 4, every character of the standard alphabet, "="
// only as the filling of the last group). *pcbOut holds the capacity on entry
// and the decoded length on return. Returns 0 or -1 (0x8000 invalid, 0x0100
// too small).
int QUILEncodingBase64Decode(const char *szText, int cbText, void *pOut, int *pcbOut);

// Standard base64 of pData up to its first zero byte or cbData bytes,
// whichever comes first, as one line without a newline. Returns a shared
// static buffer that is valid until the next call, or NULL when the text
// would not fit (QUIL_BASE64_LINE_MAX).
char *SzBase64EncodeOneLine(const void *pData, int cbData);

// The same over exactly cbData bytes, zero bytes included.
char *SzBase64EncodeOneLineBytes(const void *pData, int cbData);

// 1 when cbText bytes read as a typed password (UTF-8 without control
// characters), else 0.
int QUILCryptIsPlainText(const char *pText, int cbText);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "qlib/base/secret.h"

// The stored forms of a secret, for C++ callers. Plain texts come and go in
// qlib::Secret holders; every intermediate buffer is wiped; nothing passes
// through the shared line buffer.
namespace quil::crypt {

// Whether a value is in the current stored form (crypted): strict base64
// whose decryption, every byte of it, reads as a typed password (see
// QUILCryptIsPlainText: no zero byte, no control character). The empty value
// is the stored form of the empty text. A plain text of an old release, base64
// of a plain text and the unencoded cipher almost never pass.
bool IsStoredForm(std::string_view value);

// The text of a value in the current stored form, or nothing when the value
// is not in that form (IsStoredForm).
std::optional<qlib::Secret> DecryptStored(std::string_view value);

// The current stored form of a text: the cipher over every byte of it, then
// base64. For a text without zero bytes, the same as QLIBCryptSzEncrypt.
// A stored value is one line of less than QUIL_BASE64_LINE_MAX characters:
// nothing for a longer text.
std::optional<std::string> EncryptToStored(std::string_view text);

// The bytes of strict base64 text (as QUILEncodingBase64Decode reads it), in
// a holder that wipes them; nothing when the text is not strict base64.
std::optional<qlib::Secret> DecodeBase64(std::string_view text);

// Standard base64 of the bytes as one line, with the limit of the one-line
// encoder (QUIL_BASE64_LINE_MAX): nothing when the line would not fit
// (0x0100 recorded).
std::optional<std::string> Base64Line(std::string_view bytes);

// The forms a value is re-stored from.
enum class StoredForm {
    kCipher,    // the cipher over the text, unencoded (older releases)
    kCrypted,   // the current form
};

// Why a value could not be re-stored.
enum class RestoreFailure {
    kNone,
    kNotDecodable,   // a crypted value that is not strict base64
    kTooLong,        // the text is longer than the rules allow or a stored line holds
    kZeroByte,       // the text holds a zero byte and the rules refuse it
};

struct RestoreRules {
    StoredForm from = StoredForm::kCrypted;
    // A longer text is refused, never cut.
    std::size_t maxText = std::numeric_limits<std::size_t>::max();
    // Whether the text may hold zero bytes; they are kept whole.
    bool zeroBytes = false;
};

// Re-stores a value in the current stored form: decrypts it from its old
// form, then encrypts its text again. A value to re-store from the cipher form
// that is in the current form already (IsStoredForm) is kept as it is, so that
// a second run does not encrypt twice. Sets *out only on success; a failure is
// also recorded in the error record (0x8000 for a value that does not decode
// or a zero byte, 0x0100 for too long a text).
RestoreFailure RestoreStored(std::string_view stored, const RestoreRules &rules, std::string *out);

}  // namespace quil::crypt

#endif
