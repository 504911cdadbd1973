// Adds or replaces an initiator's access entry of a target.
#include <cstring>

#include "file/file_kv_internal.h"
#include "iscsi/iscsi_internal.h"
#include "qlib/base/raise.h"
#include "quil/iscsi.h"

int QUILIscsiConfAclAdd(int tid, const char *szInitiator, int iAuthority) {
    // The initiator name is part of a section header: no brackets or line breaks.
    if (szInitiator == nullptr || *szInitiator == '\0' || std::strpbrk(szInitiator, "[]\r\n") != nullptr) {
        platform::Log(LOG_ERR, "%s:%d Bad parameters", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    qlib::kv::HashBlock hash(QLIBCSzHashAlloc(128));
    if (!hash) {
        platform::Log(LOG_ERR, "%s:%d Failed to alloc pshHash", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    }
    if (!quil::iscsi::FillHash(hash.address(), {{"authority", std::to_string(iAuthority)}})) {
        return -1;
    }
    return quil::iscsi::PutSection(quil::iscsi::kAcls, quil::iscsi::AclSection(tid, szInitiator), hash.get());
}
