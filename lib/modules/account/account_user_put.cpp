// Entry lines in the file formats, built field by field and written with a
// checked write: a short write is a failure.
#include <cstdio>
#include <string>

#include "qlib/base/raise.h"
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
