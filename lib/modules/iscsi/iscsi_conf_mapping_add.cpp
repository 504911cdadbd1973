// Adds or replaces the mapping of a LUN to a target, or many in one rewrite.
#include <utility>
#include <vector>

#include "file/file_kv_internal.h"
#include "iscsi/iscsi_internal.h"
#include "qlib/base/raise.h"
#include "quil/iscsi.h"

namespace {

// The mapping's section; false (logged) when it cannot be made.
bool MakeMapping(const quil::iscsi::Mapping &m, quil::iscsi::Section *out) {
    qlib::kv::HashBlock hash(QLIBCSzHashAlloc(128));
    if (!hash) {
        platform::Log(LOG_ERR, "%s:%d Failed to alloc pshHash", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return false;
    }
    if (!quil::iscsi::FillHash(hash.address(), {{"tid", std::to_string(m.tid)},
                                                {"lid", std::to_string(m.lid)},
                                                {"lun", std::to_string(m.lun)}})) {
        return false;
    }
    *out = {quil::iscsi::MappingSection(m.tid, m.lid), std::move(hash)};
    return true;
}

}  // namespace

int QUILIscsiConfMappingAdd(int tid, int lid, int lun) {
    quil::iscsi::Section section;
    if (!MakeMapping({tid, lid, lun}, &section)) {
        return -1;
    }
    return quil::iscsi::PutSection(quil::iscsi::kMappings, section.name, section.hash.get());
}

int quil::iscsi::MappingsAdd(const std::vector<Mapping> &mappings) {
    return PutObjects(kMappings, mappings, MakeMapping);
}
