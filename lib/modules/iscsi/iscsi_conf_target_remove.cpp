// Removes the section of an iSCSI target and its access entries.
#include "iscsi/iscsi_internal.h"
#include "qlib/base/raise.h"
#include "quil/iscsi.h"

int QUILIscsiConfTargetRemove(const QUILISCSITARGET *pTarget) {
    if (pTarget == nullptr) {
        platform::Log(LOG_ERR, "%s:%d Bad parameters", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const int target = quil::iscsi::DropSection(quil::iscsi::kTargets, quil::iscsi::TargetSection(pTarget->tid));
    const int acls = QUILIscsiConfTargetAclsRemove(pTarget->tid);
    return target == 0 && acls == 0 ? 0 : -1;
}
