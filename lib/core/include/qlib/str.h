// String helpers: the trim-and-unquote rule of the configuration formats,
// splitting into string lists, joining, replacing, formatting into growing
// buffers, colon escaping and byte-wise lower-casing.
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
