// Removes the section of an iSCSI LUN.
#include "iscsi/iscsi_internal.h"
#include "qlib/base/raise.h"
#include "quil/iscsi.h"

int QUILIscsiConfLunRemove(const QUILISCSILUN *pLun) {
    if (pLun == nullptr) {
        platform::Log(LOG_ERR, "%s:%d Bad parameters", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    // Only the lid selects the section and the other LUN fields are ignored; an absent section or
    // missing file gives 0.
    return quil::iscsi::DropSection(quil::iscsi::kLuns, quil::iscsi::LunSection(pLun->lid));
}
