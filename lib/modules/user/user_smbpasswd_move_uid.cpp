// Moves a user's line of the file-service password file to another uid.
#include <string>
#include <vector>

#include "qlib/error.h"
#include "qlib/file.h"
#include "quil/account.h"
#include "quil/user.h"
#include "user/user_internal.h"

namespace {

constexpr int kSmbLineMax = 4096;

}  // namespace

namespace quil::user {

int SmbpasswdMovedLine(const char *szName, int uid, std::string *pLine) {
    const std::string pattern = std::string(szName) + ":";
    std::vector<char> line(kSmbLineMax);
    const int got = QLIBCFileGetLine(kQuilSmbpasswdFile, pattern.c_str(), line.data(), kSmbLineMax, QLIB_LINE_PREFIX);
    // A read of 0 or less is told apart by the error code: not found and a file that cannot be
    // opened both mean there is nothing to move.
    if (got <= 0) {
        return QLIBCErrGet() == QLIB_ERR_NOT_FOUND || QLIBCErrGet() == QLIB_ERR_OPEN ? 0 : -1;
    }
    std::string text(line.data());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    // Example: name "bob", uid 1030 turns "bob:1001:XX:rest" into "bob:1030:XX:rest"; a line with
    // no colon after the uid becomes "bob:1030".
    const size_t idStart = pattern.size();
    const size_t idEnd = text.find(':', idStart);
    *pLine = pattern + std::to_string(uid) + (idEnd == std::string::npos ? std::string() : text.substr(idEnd));
    return 1;
}

}  // namespace quil::user

// Rewrites the user's line in place with the moved one: 0 on success or when there is no line, -1
// when reading or writing fails.
int QUILUserSmbpasswdMoveUid(const char *szName, int uid) {
    std::string moved;
    const int found = quil::user::SmbpasswdMovedLine(szName, uid, &moved);
    if (found <= 0) {
        return found;
    }
    const std::string pattern = std::string(szName) + ":";
    return QLIBCFileSetLine(kQuilSmbpasswdFile, pattern.c_str(), moved.c_str(), QLIB_LINE_PREFIX) == 1 ? 0 : -1;
}
