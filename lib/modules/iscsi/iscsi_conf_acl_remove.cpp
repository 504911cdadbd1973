// Removes an initiator's access entry of a target.
#include "iscsi/iscsi_internal.h"
#include "qlib/base/raise.h"
#include "quil/iscsi.h"

// Returns 0 or -1; an initiator the target has no entry for, or a missing file, also gives 0.
int QUILIscsiConfAclRemove(int tid, const char *szInitiator) {
    if (szInitiator == nullptr) {
        platform::Log(LOG_ERR, "%s:%d Bad parameters", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    // The section name joins the target id and the initiator, so a null name must be refused
    // before it is built.
    return quil::iscsi::DropSection(quil::iscsi::kAcls, quil::iscsi::AclSection(tid, szInitiator));
}
