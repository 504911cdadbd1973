/*
 * Builds a group file line, name:passwd:gid:members with commas between members, and writes it
 * plus a newline in one fwrite; a short write is an error.
 */
#include <cstdio>
#include <string>

#include "qlib/base/raise.h"
#include "quil/account.h"

std::string QUILAccountGroupLine(const QUILACCOUNTGROUP &group) {
    std::string line = group.name + ":" + group.passwd + ":" + std::to_string(group.gid) + ":";
    for (size_t i = 0; i < group.members.size(); ++i) {
        // Members a and b give "a,b"; with none the line ends in the colon.
        line += (i == 0 ? "" : ",") + group.members[i];
    }
    return line;
}

int QUILAccountGroupPut(const QUILACCOUNTGROUP &group, FILE *fp) {
    if (QLIB_BAD_ARG(fp != nullptr, 0)) {
        return -1;
    }
    const std::string line = QUILAccountGroupLine(group) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), fp) != line.size()) {
        QLIB_RAISE(QLIB_ERR_WRITE);
        return -1;
    }
    return 0;
}
