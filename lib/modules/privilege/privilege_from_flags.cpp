/*
 * Builds a new name list from a bit set, adding the name of each kFlagNames entry whose bit is
 * set, in table order. Bits without an entry are ignored. For example, 0x21 gives "QUIL.FTP" and
 * "QUIL.WebDav". On a failed push the list is freed and null returned.
 */
#include "privilege/privilege_internal.h"
#include "qlib/list.h"
#include "quil/privilege.h"

QLIBSZLIST *QLIBUserPrivilegeFromFlags(unsigned uFlags) {
    QLIBSZLIST *list = QLIBCSzListAlloc(quil::privilege::kListSize);
    if (list == nullptr) {
        return nullptr;
    }
    for (const quil::privilege::FlagName &flag : quil::privilege::kFlagNames) {
        if ((uFlags & flag.bit) != 0 && QLIBCSzListPush(&list, flag.name) < 0) {
            QLIBCSzListFree(list);
            return nullptr;
        }
    }
    return list;
}
