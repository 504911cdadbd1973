// The files that hold secrets (password hashes, stored passwords, the
// secrets of backup servers) and the mode their rewrites end with, whatever
// the old file was: a file of secrets is never readable by others, and the
// group reads it only where the system gives the file a group of its own.
#include <sys/stat.h>

#include <array>
#include <string>

#include "platform/link.h"
#include "qlib/base/rewrite.h"

namespace qlib {

namespace {

// The group of root: its members may read a secret file whose group is root's
// (the account files of older releases were 0644 root:root; their
// tightening leaves them 0640).
constexpr gid_t kRootGroup = 0;
constexpr mode_t kOwnerOnly = 0600;
constexpr mode_t kOwnerAndGroup = 0640;
constexpr uid_t kRoot = 0;

struct SecretFile {
    const char *path;  // an appliance path
    bool fixedGroup;   // the file always has the owner root and the group below, mode 0640
    gid_t group;
};

// The rsync daemon reads its secrets as group 25.
constexpr gid_t kRsyncSecretsGroup = 25;

constexpr std::array<SecretFile, 10> kSecretFiles = {{
    {"/etc/shadow", false, kRootGroup},
    {"/usr/quil/etc/private/smbpasswd", false, kRootGroup},
    {"/etc/rsyncd.secrets", true, kRsyncSecretsGroup},
    {"/etc/mysql.pass", false, kRootGroup},
    {"/etc/quilnetbkp.conf", false, kRootGroup},
    {"/etc/quilnetbkps3.conf", false, kRootGroup},
    {"/usr/quil/etc/private/ldapbrowser.conf", false, kRootGroup},
    {"/usr/quil/etc/mount.conf", false, kRootGroup},
    {"/usr/quil/etc/printer.conf", false, kRootGroup},
    {"/usr/quil/etc/quilsms.conf", false, kRootGroup},
}};

}  // namespace

bool SecretFileOwnerMode(const std::string &target, bool groupMayRead, uid_t *uid, gid_t *gid, mode_t *mode) {
    // Every rewrite asks: the target is named once as an appliance path
    // rather than each file of the table resolved.
    const std::string appliancePath = platform::Unresolve(target);
    for (const SecretFile &file : kSecretFiles) {
        if (appliancePath != file.path) {
            continue;
        }
        if (file.fixedGroup) {
            *uid = kRoot;
            *gid = file.group;
            *mode = kOwnerAndGroup;
        } else {
            *mode = groupMayRead && *gid == file.group ? kOwnerAndGroup : kOwnerOnly;
        }
        return true;
    }
    return false;
}

}  // namespace qlib
