// Adds or replaces the section of an iSCSI target, or of many in one rewrite.
#include <utility>
#include <vector>

#include "file/file_kv_internal.h"
#include "iscsi/iscsi_internal.h"
#include "qlib/base/raise.h"
#include "quil/iscsi.h"

namespace {

using quil::iscsi::YesNo;

// CHAP and mutual CHAP both turn authentication on; any other auth value, unknown ones included,
// writes "no".
const char *AuthenYes(int auth) { return YesNo(auth == QUIL_ISCSI_AUTH_CHAP || auth == QUIL_ISCSI_AUTH_MUTUAL_CHAP); }
// Only mutual CHAP sets the mutual flag, so plain CHAP gives authen=yes and mutual=no.
const char *MutualYes(int auth) { return YesNo(auth == QUIL_ISCSI_AUTH_MUTUAL_CHAP); }

// The target's section; false (logged) when it cannot be made.
bool MakeTarget(const QUILISCSITARGET &t, quil::iscsi::Section *out) {
    qlib::kv::HashBlock hash(QLIBCSzHashAlloc(128));
    if (!hash) {
        platform::Log(LOG_ERR, "%s:%d Failed to alloc pshHash", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return false;
    }
    // FillHash checks every value: a name, username or password holding a line break refuses the
    // whole target, since each entry is written as one key=value line. Integers become decimal
    // text and bkp_obj is reduced to 1 or 0.
    if (!quil::iscsi::FillHash(hash.address(), {{"tid", std::to_string(t.tid)},
                                                {"name", t.name},
                                                {"iqn", t.iqn},
                                                {"enabled", YesNo(t.enabled)},
                                                {"authen", AuthenYes(t.auth)},
                                                {"mutual", MutualYes(t.auth)},
                                                {"username", t.username},
                                                {"password", t.password},
                                                {"mutual_username", t.mutual_username},
                                                {"mutual_password", t.mutual_password},
                                                {"hdr_chksum", YesNo(t.hdr_chksum)},
                                                {"data_chksum", YesNo(t.data_chksum)},
                                                {"send_seg_bytes", std::to_string(t.send_seg_bytes)},
                                                {"recv_seg_bytes", std::to_string(t.recv_seg_bytes)},
                                                {"max_sessions", std::to_string(t.max_sessions)},
                                                {"bkp_obj", t.bkp_obj != 0 ? "1" : "0"}})) {
        // A value with a line break has already been logged and raised by FillHash; a failed hash
        // growth returns here without a log.
        return false;
    }
    *out = {quil::iscsi::TargetSection(t.tid), std::move(hash)};
    return true;
}

}  // namespace

// Returns 0 or -1. The section is named from tid alone, so adding a target whose tid is already
// stored replaces that section.
int QUILIscsiConfTargetAdd(const QUILISCSITARGET *pTarget) {
    if (pTarget == nullptr) {
        platform::Log(LOG_ERR, "%s:%d Bad parameters", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    quil::iscsi::Section section;
    // On failure nothing is written and the partly filled hash is dropped with the local section.
    if (!MakeTarget(*pTarget, &section)) {
        return -1;
    }
    // PutSection takes the target kind's lock and adds or replaces the section; the hash stays
    // owned by section.
    return quil::iscsi::PutSection(quil::iscsi::kTargets, section.name, section.hash.get());
}

// Every section is built before any write, so one refused target leaves the file as it was; the
// rest go in one rewrite under one lock hold.
int quil::iscsi::TargetsAdd(const std::vector<QUILISCSITARGET> &targets) {
    return PutObjects(kTargets, targets, MakeTarget);
}
