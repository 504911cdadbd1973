// Writes a section (its header and one line per entry) to a stream.
#include <cstdio>

#include "file/file_kv_internal.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

// Writes "[szSection]\n" when a name is given, then every entry of the hash
// in slot order with the format (default "%s=%s\n"). A NULL hash writes only
// the header. Returns 0 or -1.
int QLIBCFileHash2File(FILE *fp, const char *szSection, QLIBSZHASH *pHash, const char *szFormat) {
    if (fp == nullptr || QLIBCFileCheckFormat(szFormat) != 1) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const char *format = szFormat != nullptr ? szFormat : qlib::kv::kDefaultFormat;
    if (szSection != nullptr && std::fprintf(fp, "[%s]\n", szSection) < 0) {
        QLIB_RAISE(QLIB_ERR_WRITE);
        return -1;
    }
    const bool written = pHash == nullptr || qlib::kv::ForEachEntry(pHash, [&](const char *key, const char *value) {
                             return qlib::kv::WriteKeyLine(fp, format, key, value);
                         });
    if (!written) {
        QLIB_RAISE(QLIB_ERR_WRITE);
        return -1;
    }
    return 0;
}
