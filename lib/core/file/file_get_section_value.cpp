// Reads one value of a section.
#include <cstdio>
#include <string>

#include "file/file_kv_internal.h"
#include "platform/path.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "qlib/key_value.h"

// Loads the whole section into a temporary hash through QLIBCFileGetSection, then looks the key up
// there. Allocation or read failures give Unreadable.
qlib::KeyRead qlib::ReadSectionValue(const std::string &file, const std::string &section, const std::string &key) {
    const std::string path = platform::Resolve(file);
    kv::HashBlock entries(QLIBCSzHashAlloc(1024));
    if (!entries) {
        return KeyRead::Unreadable();
    }
    const int count = QLIBCFileGetSection(path.c_str(), section.c_str(), entries.address());
    if (count < 0) {
        return KeyRead::Unreadable();
    }
    // A missing section and a section with no key lines both leave the hash empty, so both report
    // QLIB_ERR_SECTION_EMPTY.
    if (count == 0) {
        QLIB_RAISE(QLIB_ERR_SECTION_EMPTY);
        return KeyRead::Absent();
    }
    const char *value = QLIBCSzHashGetValue(entries.get(), key.c_str());
    if (value == nullptr) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return KeyRead::Absent();
    }
    return KeyRead::Found(value);
}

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
    const qlib::KeyRead read = qlib::ReadSectionValue(szFile, szSection, szKey);
    if (!read.found()) {
        return -1;
    }
    // snprintf cuts a long value without reporting it: "abcdef" with cbValue 4 stores "abc" and
    // still returns 0.
    std::snprintf(szValue, static_cast<size_t>(cbValue), "%s", read.value().c_str());
    return 0;
}
