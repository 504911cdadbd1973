// Adds or replaces an initiator's access entry of a target, or many in one
// rewrite.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "file/file_kv_internal.h"
#include "iscsi/iscsi_internal.h"
#include "qlib/base/raise.h"
#include "quil/iscsi.h"

namespace {

// The access entry's section; false (logged) when it is refused or cannot
// be made.
bool MakeAcl(const quil::iscsi::Acl &acl, quil::iscsi::Section *out) {
    const char *initiator = acl.initiator.c_str();
    // The initiator name is part of a section header: no brackets or line breaks.
    if (*initiator == '\0' || std::strpbrk(initiator, "[]\r\n") != nullptr ||
        acl.initiator.find('\0') != std::string::npos) {
        platform::Log(LOG_ERR, "%s:%d Bad parameters", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return false;
    }
    qlib::kv::HashBlock hash(QLIBCSzHashAlloc(128));
    if (!hash) {
        platform::Log(LOG_ERR, "%s:%d Failed to alloc pshHash", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return false;
    }
    if (!quil::iscsi::FillHash(hash.address(), {{"authority", std::to_string(acl.authority)}})) {
        return false;
    }
    *out = {quil::iscsi::AclSection(acl.tid, initiator), std::move(hash)};
    return true;
}

}  // namespace

int QUILIscsiConfAclAdd(int tid, const char *szInitiator, int iAuthority) {
    if (szInitiator == nullptr) {
        platform::Log(LOG_ERR, "%s:%d Bad parameters", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    quil::iscsi::Section section;
    if (!MakeAcl({tid, szInitiator, iAuthority}, &section)) {
        return -1;
    }
    return quil::iscsi::PutSection(quil::iscsi::kAcls, section.name, section.hash.get());
}

int quil::iscsi::AclsAdd(const std::vector<Acl> &acls) { return PutObjects(kAcls, acls, MakeAcl); }
