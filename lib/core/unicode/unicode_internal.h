// Shared pieces of the Unicode helpers: UTF-8 / UTF-16 conversion, upper-casing
// under the collation locale, the cached collator and the cached code-page
// converters.
//
// Every step returns 0 on success or the error code that the calling operation
// records (each operation raises with its own module and line).
#pragma once

#include <unicode/ucnv.h>
#include <unicode/ucol.h>

#include <string>
#include <string_view>

namespace qlib::unicode {

// Strict UTF-8 -> UTF-16: an ill-formed sequence fails with 0x8000.
int Utf8ToUtf16(std::string_view in, std::u16string &out);

// UTF-16 -> UTF-8; an unpaired surrogate fails with 0x8000.
int Utf16ToUtf8(std::u16string_view in, std::string &out);

// Full upper-casing (one character may become several) under the collation
// locale.
int UpperUtf16(std::u16string_view in, std::u16string &out);

// UTF-8 text -> its upper-cased UTF-8 form.
int UpperUtf8(std::string_view in, std::string &out);

// Whether `name` may serve as the collation locale: the root locale "" or one
// of the few locales the case operations know.
bool IsAllowedCollationLocale(std::string_view name);

// Chooses the collation locale of the process. It counts only before the first
// case operation, which checks it once and keeps the verdict; returns false
// when that has already happened. The program itself keeps the root locale.
bool SetCollationLocale(std::string_view name);

// The collation locale of the process, checked once: 0x2000 when it is not an
// allowed one.
int CollationLocale(const char *&name);

// The collator of the collation locale, opened on first use and kept for the
// life of the process (0x0900 when it cannot be opened).
int CaseCollator(const UCollator *&collator);

// The ICU converter behind a converter number 0-35, nullptr for any other.
const char *ConverterName(int number);

// The converter of a number, opened on first use and kept for the life of the
// process (0x0D00 for a number outside 0-35, 0x0900 when it cannot be opened).
int CodePageConverter(int number, UConverter *&converter);

// UTF-16 -> bytes of the converter's code page; characters the code page
// lacks become its substitution character.
int FromUnicode(UConverter *converter, std::u16string_view in, std::string &out);

// The copy rule of the operations that fill a caller's buffer: with cbOut > 0
// the text and its terminator go to szOut when the text is shorter than cbOut,
// otherwise szOut becomes the empty string. Returns false in that case.
bool CopyOut(std::string_view text, char *szOut, int cbOut);

}  // namespace qlib::unicode
