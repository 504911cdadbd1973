// Unicode helpers over ICU: upper-casing and case-insensitive collation under
// the collation locale, code-point counting, and conversion into the legacy
// Windows and Mac code pages named by converter numbers 0-35.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { QLIB_CODEPAGE_COUNT = 36 };

int QLIBCUnicodeUTF8StrUpper(const char *szIn, char *szOut, int cbOut);
int QLIBCUnicodeUTF16StrUpper(const uint16_t *pIn, uint16_t **ppOut, int cchOut);
int QLIBCUnicodeUTF8StrCaseCmp(const char *sz1, const char *sz2);
int QLIBCUnicodeUTF8StrCountChar(const char *sz);
int QLIBCUnicodeStrUTF8ToCP(int iCodePage, const char *szIn, char *szOut, int cbOut);
int QLIBCUnicodeCodePageValueParse(int iType, const char *szLang);

#ifdef __cplusplus
}
#endif
