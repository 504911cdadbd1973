// Reads one value of a section.
#include <cstdio>

#include "file/file_kv_internal.h"
#include "platform/path.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

// Copies the value of szKey in section szSection into szValue, cut to
// cbValue - 1 characters. Absent or empty section: QLIB_ERR_SECTION_EMPTY;
// absent key: QLIB_ERR_NOT_FOUND. Returns 0 or -1.
int QLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey, char *szValue,
                             int cbValue) {
    if (QLIB_BAD_ARG(((void *)0) != szFile, 0) || QLIB_BAD_ARG(((void *)0) != szSection, 0) ||
        QLIB_BAD_ARG(((void *)0) != szKey, 0) || QLIB_BAD_ARG(((void *)0) != szValue, 0) ||
        QLIB_BAD_ARG(0 < cbValue, 0)) {
        return -1;
    }
    const std::string path = platform::Resolve(szFile);
    qlib::kv::HashBlock section(QLIBCSzHashAlloc(1024));
    if (!section) {
        return -1;
    }
    const int entries = QLIBCFileGetSection(path.c_str(), szSection, section.address());
    if (entries < 0) {
        return -1;
    }
    if (entries == 0) {
        QLIB_RAISE(QLIB_ERR_SECTION_EMPTY);
        return -1;
    }
    const char *value = QLIBCSzHashGetValue(section.get(), szKey);
    if (value == nullptr) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return -1;
    }
    std::snprintf(szValue, static_cast<size_t>(cbValue), "%s", value);
    return 0;
}
