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
// size (the text and its NUL).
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
// (length + 2) / 3 * 4 + 1. Returns szOut, or NULL.
char *QLIBCryptSzEncrypt(const char *szPlain, char *szOut, int cbOut);

// The text of a crypted form: strict base64 decoding, then the cipher; the
// result ends with a NUL. Returns szOut, or NULL (not valid base64: 0x8000;
// too small an output: 0x0100).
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
