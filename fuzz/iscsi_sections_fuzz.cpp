// iSCSI sections: the input is the target, LUN, mapping and access files,
// separated by NUL bytes, then a name. The name is looked up among the
// targets; targets, LUNs, mappings and access entries are added, replaced and
// removed, the target numbers taken from the input. A target just added
// under a plain name must be found by that name (the harness aborts
// otherwise).
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quil/iscsi.h"

namespace {

QUILISCSITARGET TargetOf(int tid, const std::string &name) {
    QUILISCSITARGET target{};
    target.tid = tid;
    target.enabled = 1;
    target.auth = tid % 3;
    target.max_sessions = 4;
    std::snprintf(target.name, sizeof target.name, "%s", name.c_str());
    std::snprintf(target.iqn, sizeof target.iqn, "iqn.2004-04.com.quil:nas01.%s", name.c_str());
    std::snprintf(target.username, sizeof target.username, "chap%d", tid);
    std::snprintf(target.password, sizeof target.password, "secret%d", tid);
    return target;
}

QUILISCSILUN LunOf(int lid, const std::string &name) {
    QUILISCSILUN lun{};
    lun.lid = lid;
    lun.size = 1U << 30;
    std::snprintf(lun.name, sizeof lun.name, "%s", name.c_str());
    std::snprintf(lun.rootpath, sizeof lun.rootpath, "/volume1/.@iscsi/%s.img", name.c_str());
    return lun;
}

// A name that any key-value reader reads back as written.
bool PlainName(const char *name) {
    if (*name == '\0') {
        return false;
    }
    for (const char *p = name; *p != '\0'; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p)) == 0 && std::strchr(".:-_", *p) == nullptr) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<std::string> parts = fuzz::SplitParts(data, size, 5);
    fuzz::WriteRootFile(QUIL_ISCSI_TARGET_CONF, parts[0]);
    fuzz::WriteRootFile(QUIL_ISCSI_LUN_CONF, parts[1]);
    fuzz::WriteRootFile(QUIL_ISCSI_MAPPING_CONF, parts[2]);
    fuzz::WriteRootFile(QUIL_ISCSI_ACL_CONF, parts[3]);
    const std::string &name = parts[4];
    // Small numbers, so that the sections of the seeds are met.
    const int tid = static_cast<int>(size % 5);
    const int lid = static_cast<int>(parts[1].size() % 5);

    QUILIscsiIsTargetNameExist(name.c_str());
    QUILIscsiIsTargetNameExist("target1");
    const QUILISCSITARGET target = TargetOf(tid, name);
    if (QUILIscsiConfTargetAdd(&target) == 0 && PlainName(target.name) && QUILIscsiIsTargetNameExist(target.name) != 1) {
        std::fprintf(stderr, "added target [%s] is not found\n", target.name);
        std::abort();
    }
    const QUILISCSILUN lun = LunOf(lid, name);
    QUILIscsiConfLunAdd(&lun);
    QUILIscsiConfMappingAdd(tid, lid, 0);
    QUILIscsiConfAclAdd(tid, name.c_str(), 1);
    QUILIscsiConfAclAdd(tid + 1, "iqn.1991-05.com.example:host", 2);
    QUILIscsiConfAclRemove(tid, name.c_str());
    QUILIscsiConfTargetAclsRemove(tid + 1);
    QUILIscsiConfLunRemove(&lun);
    const QUILISCSITARGET other = TargetOf(tid + 1, "other");
    QUILIscsiConfTargetRemove(&other);
    QUILIscsiConfTargetRemove(&target);
    return 0;
}
