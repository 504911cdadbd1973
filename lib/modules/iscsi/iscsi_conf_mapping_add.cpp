// Adds or replaces the mapping of a LUN to a target.
#include "file/file_kv_internal.h"
#include "iscsi/iscsi_internal.h"
#include "qlib/base/raise.h"
#include "quil/iscsi.h"

int QUILIscsiConfMappingAdd(int tid, int lid, int lun) {
    qlib::kv::HashBlock hash(QLIBCSzHashAlloc(128));
    if (!hash) {
        platform::Log(LOG_ERR, "%s:%d Failed to alloc pshHash", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    }
    if (!quil::iscsi::FillHash(hash.address(),
                               {{"tid", std::to_string(tid)}, {"lid", std::to_string(lid)}, {"lun", std::to_string(lun)}})) {
        return -1;
    }
    return quil::iscsi::PutSection(quil::iscsi::kMappings, quil::iscsi::MappingSection(tid, lid), hash.get());
}
