// Removes a service's rules from the firewall configuration.
#include <cstring>
#include <string>

#include "file/file_kv_internal.h"
#include "platform/path.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "quil/firewall.h"

namespace {

// Removes the sections of one rule file whose service is szService.
int RemoveFromFile(const std::string &path, const char *szService) {
    // The section names are listed once, before any removal, so each removal acts on a name from
    // this list.
    qlib::kv::ListBlock sections(QLIBCSzListAlloc(1024));
    if (!sections || QLIBCFileEnumSection(path.c_str(), sections.address()) < 0) {
        return -1;
    }
    int removed = 0;
    for (int i = 0; i < sections->nItem; ++i) {
        const char *section = QLIBCSzListGet(sections.get(), i);
        char service[256] = {};
        // A section whose service cannot be read is kept, and so is one whose service differs; the
        // compare is exact and case-sensitive.
        if (QLIBCFileGetSectionValue(path.c_str(), section, "service", service, sizeof service) != 0 ||
            std::strcmp(service, szService) != 0) {
            continue;
        }
        if (QLIBCFileRemoveSection(path.c_str(), section) < 0) {
            // A failed removal ends with -1, and the sections already removed from this file stay
            // removed.
            return -1;
        }
        ++removed;
    }
    return removed;
}

}  // namespace

int QUILFirewallServiceRemove(const char *szService) {
    // Null or empty service names are rejected before any file is read.
    if (QLIB_BAD_ARG(szService != nullptr && szService[0] != '\0', 0)) {
        return -1;
    }
    qlib::kv::ListBlock files(QLIBCSzListAlloc(1024));
    if (!files || QLIBCFileEnumDir(QUIL_FIREWALL_DIR, nullptr, files.address(), QLIB_LINE_FILES) < 0) {
        return -1;
    }
    int removed = 0;
    for (int i = 0; i < files->nItem; ++i) {
        const std::string name = QLIBCSzListGet(files.get(), i);
        // Only entries ending in ".conf" are treated as rule files; the rest of the directory is
        // skipped.
        if (!name.ends_with(".conf")) {
            continue;
        }
        const int count = RemoveFromFile(platform::Resolve(std::string(QUIL_FIREWALL_DIR) + "/" + name), szService);
        if (count < 0) {
            // The first file that fails stops the walk with -1, even if earlier files have already
            // lost sections; otherwise the sum over all files is returned.
            return -1;
        }
        removed += count;
    }
    return removed;
}
