#include <string>
#include <vector>

#include "qlib/base/raise.h"
#include "quil/group.h"

// One group stored as a store of many (group_set_many.cpp) with one name.
int QUILGroupSet(const char *szName, QUILGROUP *pGroup) {
    if (QLIB_BAD_ARG(szName != nullptr, 0) || QLIB_BAD_ARG(pGroup != nullptr, 0)) {
        return -1;
    }
    std::vector<QUILGROUP> groups = {*pGroup};
    if (QUILGroupSetMany({std::string(szName)}, groups) != 0) {
        return -1;
    }
    pGroup->gid = groups[0].gid;
    return 1;
}
