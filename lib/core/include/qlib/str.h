// String helpers: the trim-and-unquote rule of the configuration formats,
// splitting into string lists, joining, replacing, formatting into growing
// buffers, colon escaping, byte-wise lower-casing, and numbers read from
// configuration texts with range checks.
#pragma once

#include <stdarg.h>

#include "qlib/list.h"

#ifdef __cplusplus
extern "C" {
#endif

int QLIBCStrTrimSpace(char *szIn, char *szOut);
char *QLIBCStrNextToken(char **ppCursor, const char *szDelim);
int QLIBCStrSep(const char *szSrc, const char *szDelim, QLIBSZLIST **ppList);
int QLIBCStrTok(const char *szSrc, const char *szDelim, QLIBSZLIST **ppList);
int QLIBCStrSepPair(const char *szSrc, QLIBSZLIST **ppList);
int QLIBStrJoin(const char **apsz, int n, const char *szSep, char **ppBuf, int *pcbBuf);

int QLIBCStrReplace(char *szSrc, const char *szOld, const char *szNew, char *szOut, int cbOut);
int QLIBCStrRemove(char *szSrc, const char *szOld, char *szOut, int cbOut);
int QLIBCStrVPrintf(char **pszNew, int *pcbAlloc, int *pcchOut, const char *format, va_list ap);
char *QLIBCStrGet(const char *format, ...) __attribute__((format(gnu_printf, 1, 2)));
void QLIBCStrFree(char *sz);
int QLIBCCheckAndRealloc(void **ppData, int *pcbAlloc, int cbNeed);
void *QLIBCRealloc(void *p, int cb);

int QLIBCStrEncodeColon(const char *szIn, char *szOut, int cbOut);
int QLIBCStrDecodeColon(const char *szIn, char *szOut, int cbOut);
char *QLIBCStrCaseLower(char *szIn, int iUnused, char *szOut, int cbOut);

// Writes every character of szIn preceded by a backslash.
int QLIBCStrBackslashEscape(const char *szIn, char *szOut, int cbOut);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace qlib {

// `text` read the way the configuration formats read a key or a value
// (QLIBCStrTrimSpace): up to its first NUL byte, as the C operations see it,
// with the blanks around it and one pair of enclosing quotes taken off. The
// view is a part of `text`.
std::string_view StrTrimmedView(std::string_view text);

inline std::string StrTrimmed(std::string_view text) { return std::string(StrTrimmedView(text)); }

// The whole of `text` as a number in `base` within [min, max]: a minus sign
// (signed types only), then digits, and nothing before or after them (no
// blanks, no plus sign, no base prefix). Empty text, any other character and
// a value outside the range, however long, give nullopt.
std::optional<long long> ParseSignedNumber(std::string_view text, long long min, long long max, int base);
std::optional<unsigned long long> ParseUnsignedNumber(std::string_view text, unsigned long long min,
                                                      unsigned long long max, int base);

template <typename T>
std::optional<T> ParseNumber(std::string_view text, T min = std::numeric_limits<T>::min(),
                             T max = std::numeric_limits<T>::max(), int base = 10) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    if constexpr (std::is_signed_v<T>) {
        const std::optional<long long> value = ParseSignedNumber(text, min, max, base);
        return value ? std::optional<T>(static_cast<T>(*value)) : std::nullopt;
    } else {
        const std::optional<unsigned long long> value = ParseUnsignedNumber(text, min, max, base);
        return value ? std::optional<T>(static_cast<T>(*value)) : std::nullopt;
    }
}

// The decimal number at the start of `text`, read the way atoi reads it:
// leading blanks (isspace) and one sign are skipped, the digits up to the
// first other character are the number, and text without leading digits
// reads as 0. Unlike atoi, a number outside [min, max] gives nullopt instead
// of a wrapped or saturated value.
std::optional<long long> ParseLeadingSignedNumber(std::string_view text, long long min, long long max);

template <typename T>
std::optional<T> ParseLeadingNumber(std::string_view text, T min = std::numeric_limits<T>::min(),
                                    T max = std::numeric_limits<T>::max()) {
    static_assert(std::is_integral_v<T> && std::is_signed_v<T>);
    const std::optional<long long> value = ParseLeadingSignedNumber(text, min, max);
    return value ? std::optional<T>(static_cast<T>(*value)) : std::nullopt;
}

}  // namespace qlib
#endif
