// Entry lines in the file formats. The lines are built here rather than with
// putpwent/putgrent so that a field is never silently changed (putpwent
// writes a NUL name as "" and drops nothing, but cannot tell a short write).
#include <cstdio>
#include <string>

#include "internal/raise.h"
#include "quil/account.h"

std::string QUILAccountUserLine(const QUILACCOUNTUSER &user) {
    return user.name + ":" + user.passwd + ":" + std::to_string(user.uid) + ":" + std::to_string(user.gid) + ":" +
           user.gecos + ":" + user.dir + ":" + user.shell;
}

int QUILAccountUserPut(const QUILACCOUNTUSER &user, FILE *fp) {
    if (QLIB_BAD_ARG(fp != nullptr, 0)) {
        return -1;
    }
    const std::string line = QUILAccountUserLine(user) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), fp) != line.size()) {
        QLIB_RAISE(QLIB_ERR_WRITE);
        return -1;
    }
    return 0;
}
