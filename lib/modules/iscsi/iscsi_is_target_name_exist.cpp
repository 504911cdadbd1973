// Tells whether a configured target has a given name.
#include <cstring>

#include "file/file_kv_internal.h"
#include "iscsi/iscsi_internal.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "quil/iscsi.h"

// Returns 1 when some section has a name key equal to szName, 0 when none does or the file is
// missing, -1 on a null name or a read failure.
int QUILIscsiIsTargetNameExist(const char *szName) {
    if (szName == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const char *file = quil::iscsi::kTargets.file;
    if (QLIBCFileExist(file) != 1) {
        return 0;
    }
    qlib::kv::ListBlock sections(QLIBCSzListAlloc(1024));
    qlib::kv::HashBlock keys(QLIBCSzHashAlloc(512));
    if (!sections || !keys || QLIBCFileEnumSection(file, sections.address()) < 0) {
        platform::Log(LOG_ERR, "%s:%d Failed to get config", QLIB_MODULE, __LINE__);
        return -1;
    }
    for (int i = 0; i < sections->nItem; ++i) {
        // The hash is reused for each section, so it is cleared first; otherwise a section without
        // a name key would show the previous section's name.
        QLIBCSzHashClear(keys.get());
        if (QLIBCFileGetSection(file, QLIBCSzListGet(sections.get(), i), keys.address()) < 0) {
            platform::Log(LOG_ERR, "%s:%d Failed to get config", QLIB_MODULE, __LINE__);
            return -1;
        }
        const char *name = QLIBCSzHashGetValue(keys.get(), "name");
        // The match is exact and case sensitive, and the first match ends the scan; sections are
        // not checked to be target sections.
        if (name != nullptr && std::strcmp(name, szName) == 0) {
            return 1;
        }
    }
    return 0;
}
