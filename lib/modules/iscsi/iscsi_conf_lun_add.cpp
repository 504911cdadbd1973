// Adds or replaces the section of an iSCSI LUN, or of many in one rewrite.
#include <utility>
#include <vector>

#include "file/file_kv_internal.h"
#include "iscsi/iscsi_internal.h"
#include "qlib/base/raise.h"
#include "quil/iscsi.h"

namespace {

// The LUN's section; false (logged) when it is refused or cannot be made.
bool MakeLun(const QUILISCSILUN &l, quil::iscsi::Section *out) {
    // The service opens the root path as the LUN's store: a path that leaves
    // its volume or device directory is never written as one.
    if (QUILIscsiLunPathKind(l.rootpath) == QUIL_ISCSI_LUN_BAD_PATH) {
        platform::Log(LOG_ERR, "%s:%d Bad root path: [%s]", QLIB_MODULE, __LINE__, l.rootpath);
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return false;
    }
    qlib::kv::HashBlock hash(QLIBCSzHashAlloc(128));
    if (!hash) {
        platform::Log(LOG_ERR, "%s:%d Failed to alloc pshHash", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return false;
    }
    using quil::iscsi::YesNo;
    if (!quil::iscsi::FillHash(hash.address(), {{"lid", std::to_string(l.lid)},
                                                {"name", l.name},
                                                {"rootpath", l.rootpath},
                                                {"bytes", std::to_string(l.size)},
                                                {"pre_alloc", YesNo(l.pre_alloc)},
                                                {"bkp_obj", l.bkp_obj != 0 ? "1" : "0"},
                                                {"vaai_support", YesNo(l.vaai_support)}})) {
        return false;
    }
    *out = {quil::iscsi::LunSection(l.lid), std::move(hash)};
    return true;
}

}  // namespace

int QUILIscsiConfLunAdd(const QUILISCSILUN *pLun) {
    if (pLun == nullptr) {
        platform::Log(LOG_ERR, "%s:%d Bad parameters", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    quil::iscsi::Section section;
    if (!MakeLun(*pLun, &section)) {
        return -1;
    }
    return quil::iscsi::PutSection(quil::iscsi::kLuns, section.name, section.hash.get());
}

int quil::iscsi::LunsAdd(const std::vector<QUILISCSILUN> &luns) { return PutObjects(kLuns, luns, MakeLun); }
