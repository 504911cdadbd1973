// Helpers shared by the string operations.
#pragma once

#include <cstdint>
#include <cstring>

#include "qlib/list.h"

namespace qlib::str {

// One step of strsep(): cuts the token at *ppCursor at the first delimiter
// byte and moves the cursor past it, or to NULL after the last token.
// Returns the token, or NULL when the cursor already is NULL.
inline char *CutToken(char **ppCursor, const char *szDelim) {
    char *token = *ppCursor;
    if (token == nullptr) {
        return nullptr;
    }
    char *delim = std::strpbrk(token, szDelim);
    if (delim == nullptr) {
        *ppCursor = nullptr;
    } else {
        *delim = '\0';
        *ppCursor = delim + 1;
    }
    return token;
}

// Pushes every token that nextToken(&cursor) yields onto *ppList. Returns the
// number pushed, or -1 when a push failed (the list has recorded why).
template <typename NextToken>
int PushTokens(char *text, QLIBSZLIST **ppList, NextToken nextToken) {
    int count = 0;
    char *cursor = text;
    while (char *token = nextToken(&cursor)) {
        if (QLIBCSzListPush(ppList, token) < 0) {
            return -1;
        }
        ++count;
    }
    return count;
}

// True when the cbOut bytes at szOut share a byte with the text at szIn and
// its terminator.
inline bool OutputOverlapsText(const char *szIn, const char *szOut, size_t cbOut) {
    const auto in = reinterpret_cast<std::uintptr_t>(szIn);
    const auto out = reinterpret_cast<std::uintptr_t>(szOut);
    return out <= in + std::strlen(szIn) && in < out + cbOut;
}

// Leaves the empty string in an output of at least one byte.
inline void ClearOutput(char *szOut, int cbOut) {
    if (szOut != nullptr && cbOut >= 1) {
        szOut[0] = '\0';
    }
}

}  // namespace qlib::str
