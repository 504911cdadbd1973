// iSCSI configuration: targets, logical units (LUNs), target-to-LUN mappings
// and initiator access entries, one section per object in four section files,
// key lines written "\t%s=%s\n". Every change is made under the storage-space
// lock of its object kind (quil/space.h), 10-second time-out.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUIL_ISCSI_TARGET_CONF "/usr/quil/etc/iscsi_target.conf"
#define QUIL_ISCSI_LUN_CONF "/usr/quil/etc/iscsi_lun.conf"
#define QUIL_ISCSI_MAPPING_CONF "/usr/quil/etc/iscsi_mapping.conf"
#define QUIL_ISCSI_ACL_CONF "/usr/quil/etc/iscsi_acl.conf"

enum {
    QUIL_ISCSI_AUTH_NONE = 0,
    QUIL_ISCSI_AUTH_CHAP = 1,
    QUIL_ISCSI_AUTH_MUTUAL_CHAP = 2,
};

typedef struct QUILISCSITARGET {
    int tid;
    int enabled;
    int hdr_chksum;
    int data_chksum;
    int bkp_obj;
    char name[256];
    char iqn[256];
    int recv_seg_bytes;
    int send_seg_bytes;
    int max_sessions;
    int auth;  // QUIL_ISCSI_AUTH_*
    char username[64];
    char password[64];
    char mutual_username[64];
    char mutual_password[64];
} QUILISCSITARGET;

typedef struct QUILISCSILUN {
    int lid;
    int pre_alloc;
    int bkp_obj;
    int vaai_support;
    uint64_t size;  // bytes
    char name[256];
    char rootpath[4096];
} QUILISCSILUN;

// What the backing store path of a LUN names.
enum {
    QUIL_ISCSI_LUN_BAD_PATH = -1,  // claims a volume or device but leaves it (see below)
    QUIL_ISCSI_LUN_UNKNOWN = 0,    // some other place
    QUIL_ISCSI_LUN_FILE = 1,       // a file below a volume: /volumeNAME/...
    QUIL_ISCSI_LUN_DEVICE = 2,     // a device under /dev, or the empty path
};

// The kind of a LUN's root path. The check is lexical: a path that begins
// with "/volume" must lie below a volume directory ("/volume" and letters or
// digits, then "/" and at least one more component), and a path that begins
// with "/volume" or "/dev" must have no empty, "." or ".." component; such a
// path is QUIL_ISCSI_LUN_BAD_PATH. NULL counts as the empty path.
int QUILIscsiLunPathKind(const char *szRootPath);

// Add or replace one object's section. 0 or -1. A LUN whose root path is
// QUIL_ISCSI_LUN_BAD_PATH is refused (0x0D00).
int QUILIscsiConfTargetAdd(const QUILISCSITARGET *pTarget);
int QUILIscsiConfLunAdd(const QUILISCSILUN *pLun);
int QUILIscsiConfMappingAdd(int tid, int lid, int lun);
int QUILIscsiConfAclAdd(int tid, const char *szInitiator, int iAuthority);

// Remove one object's section (an absent one is no error). Removing a target
// also removes its access entries. 0 or -1.
int QUILIscsiConfTargetRemove(const QUILISCSITARGET *pTarget);
int QUILIscsiConfLunRemove(const QUILISCSILUN *pLun);
int QUILIscsiConfAclRemove(int tid, const char *szInitiator);
int QUILIscsiConfTargetAclsRemove(int tid);

// 1 when a configured target has that name, 0 when none, -1 when the
// configuration cannot be read.
int QUILIscsiIsTargetNameExist(const char *szName);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>
#include <vector>

namespace quil::iscsi {

// A LUN's mapping to a target, and an initiator's access entry of a target,
// as QUILIscsiConfMappingAdd and QUILIscsiConfAclAdd take them.
struct Mapping {
    int tid;
    int lid;
    int lun;
};
struct Acl {
    int tid;
    std::string initiator;
    int authority;
};

// Add or replace many objects of one kind, each as its QUILIscsiConf...Add
// would and in order, in one rewrite of the kind's file under one hold of
// its lock. 0, or -1 when an object is refused or the file cannot be
// written; nothing is written then.
int TargetsAdd(const std::vector<QUILISCSITARGET> &targets);
int LunsAdd(const std::vector<QUILISCSILUN> &luns);
int MappingsAdd(const std::vector<Mapping> &mappings);
int AclsAdd(const std::vector<Acl> &acls);

}  // namespace quil::iscsi
#endif
