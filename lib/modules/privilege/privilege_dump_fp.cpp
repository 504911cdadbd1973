/*
 * Writes one line to the stream: the user name, a colon, then the list items joined by colons,
 * each string escaped by QLIBCStrEncodeColon. If escaping fails, the line built so far is still
 * written and -1 is returned.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/log.h"
#include "qlib/base/raise.h"
#include "qlib/str.h"
#include "quil/privilege.h"

int QLIBUserPrivilegeDumpFp(FILE *fp, const char *szUser, const QLIBSZLIST *pList) {
    if (QLIB_BAD_ARG(fp != nullptr, 0) || QLIB_BAD_ARG(szUser != nullptr, 0) || QLIB_BAD_ARG(pList != nullptr, 0)) {
        return -1;
    }
    size_t longest = std::strlen(szUser);
    for (int i = 0; i < pList->nItem; ++i) {
        longest = std::max(longest, std::strlen(QLIBCSzListGet(pList, i)));
    }
    // One buffer serves every string because it is sized from the longest one. A longest length of
    // 10 gives 21 bytes.
    std::vector<char> escaped(longest * 2 + 1);
    std::string line;
    const auto append = [&](const char *text) {
        if (QLIBCStrEncodeColon(text, escaped.data(), static_cast<int>(escaped.size())) < 0) {
            platform::Log(LOG_ERR, "%s:%d QLIBCStrEncodeColon failed. error[0x%04X %s:%d]", QLIB_MODULE, __LINE__,
                          QLIBCErrGet(), QLIBCErrGetFile(), QLIBCErrGetLine());
            return false;
        }
        line += escaped.data();
        return true;
    };
    int result = 0;
    if (!append(szUser)) {
        result = -1;
    }
    line += ':';
    // After the first escape failure no further items are added, but the partial line still goes
    // out below.
    for (int i = 0; result == 0 && i < pList->nItem; ++i) {
        if (i > 0) {
            line += ':';
        }
        if (!append(QLIBCSzListGet(pList, i))) {
            result = -1;
        }
    }
    line += '\n';
    // A failed write raises the write error and returns -1, even when escaping had already failed.
    if (std::fputs(line.c_str(), fp) < 0) {
        QLIB_RAISE(QLIB_ERR_WRITE);
        return -1;
    }
    return result;
}
