// Removes the first occurrence of a text.
#include "qlib/str.h"

int QLIBCStrRemove(char *szSrc, const char *szOld, char *szOut, int cbOut) {
    return QLIBCStrReplace(szSrc, szOld, "", szOut, cbOut);
}
