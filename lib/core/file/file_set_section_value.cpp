// Sets one value inside an existing section.
#include <string>

#include "file/file_kv_internal.h"
#include "platform/path.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

// Reads the section, sets the key and writes the section back with the
// format. The section must exist and hold at least one entry. Returns 0 or -1.
int QLIBCFileSetSectionValue(const char *szFile, const char *szSection, const char *szKey, const char *szValue,
                             const char *szFormat) {
    if (QLIB_BAD_ARG(((void *)0) != szFile, 0) || QLIB_BAD_ARG(((void *)0) != szSection, 0) ||
        QLIB_BAD_ARG(((void *)0) != szKey, 0) || QLIB_BAD_ARG(((void *)0) != szValue, 0) ||
        QLIB_BAD_ARG(NULL != szFormat, 0)) {
        return -1;
    }
    const std::string path = platform::Resolve(szFile);
    qlib::kv::HashBlock section(QLIBCSzHashAlloc(1024));
    if (!section || QLIBCFileGetSection(path.c_str(), szSection, section.address()) <= 0 ||
        QLIBCSzHashSetValue(section.address(), szKey, szValue) < 0) {
        return -1;
    }
    return QLIBCFileSetSection(path.c_str(), szSection, nullptr, section.get(), szFormat) == 1 ? 0 : -1;
}
