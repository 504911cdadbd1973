// Removes every access entry of a target.
#include <string>

#include "file/file_kv_internal.h"
#include "iscsi/iscsi_internal.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "quil/iscsi.h"

int QUILIscsiConfTargetAclsRemove(int tid) {
    using quil::iscsi::kAcls;
    // One lock hold covers the listing and every removal, so each removal uses DropSectionLocked,
    // not DropSection.
    quil::iscsi::KindLock lock(kAcls);
    if (!lock.held()) {
        return -1;
    }
    if (QLIBCFileExist(kAcls.file) != 1) {
        return 0;
    }
    qlib::kv::ListBlock sections(QLIBCSzListAlloc(1024));
    if (!sections || QLIBCFileEnumSection(kAcls.file, sections.address()) < 0) {
        return -1;
    }
    // The trailing underscore keeps target 1 from matching target 12's entries: iSCSI_ACL_T1_ is
    // not a prefix of iSCSI_ACL_T12_x.
    const std::string prefix = quil::iscsi::AclPrefix(tid);
    int result = 0;
    for (int i = 0; i < sections->nItem; ++i) {
        const std::string name = QLIBCSzListGet(sections.get(), i);
        // A failed removal does not stop the loop; the rest are still tried and -1 is returned at
        // the end.
        if (name.starts_with(prefix) && quil::iscsi::DropSectionLocked(kAcls, name) < 0) {
            result = -1;
        }
    }
    return result;
}
