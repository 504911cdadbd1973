/*
 * Appends the name of each group in the group database to *ppList, skipping groups with no name,
 * and returns how many it added, or -1 when the walk or a push fails.
 */
#include "qlib/base/raise.h"
#include "quil/account.h"
#include "quil/group.h"

int QUILGroupEnum(QLIBSZLIST **ppList) {
    if (QLIB_BAD_ARG(ppList != nullptr && *ppList != nullptr, 0)) {
        return -1;
    }
    int count = 0;
    const int walked = QUILAccountGroupWalk([&](const struct group &entry) {
        if (entry.gr_name == nullptr || *entry.gr_name == '\0') {
            return 0;
        }
        if (QLIBCSzListPush(ppList, entry.gr_name) < 0) {
            return -1;
        }
        ++count;
        return 0;
    });
    return walked == 0 ? count : -1;
}
