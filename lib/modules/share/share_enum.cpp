// Lists the local shares: the sections of smb.conf that are no special section.
#include <string_view>

#include "file/file_kv_internal.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "quil/share.h"

namespace {

// Sections of smb.conf that configure the server and not a share.
constexpr std::string_view kSpecialSections[] = {"global", "homes", "printers"};

bool IsSpecial(std::string_view name) {
    for (const std::string_view special : kSpecialSections) {
        if (name == special) {
            return true;
        }
    }
    return false;
}

}  // namespace

int QUILShareEnum(QLIBSZLIST **ppList) {
    if (ppList == nullptr || *ppList == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    qlib::kv::ListBlock sections(QLIBCSzListAlloc(4096));
    if (!sections || QLIBCFileEnumSection(QUIL_SMB_CONF, sections.address()) < 0) {
        return -1;
    }
    int count = 0;
    for (int i = 0; i < sections->nItem; ++i) {
        const char *name = QLIBCSzListGet(sections.get(), i);
        if (IsSpecial(name)) {
            continue;
        }
        if (QLIBCSzListPush(ppList, name) < 0) {
            return -1;
        }
        ++count;
    }
    return count;
}
