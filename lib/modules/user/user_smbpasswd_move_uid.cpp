// Moves a user's line of the file-service password file to another uid.
#include <string>
#include <vector>

#include "qlib/error.h"
#include "qlib/file.h"
#include "quil/account.h"
#include "quil/user.h"

namespace {

constexpr int kSmbLineMax = 4096;

}  // namespace

int QUILUserSmbpasswdMoveUid(const char *szName, int uid) {
    const std::string pattern = std::string(szName) + ":";
    std::vector<char> line(kSmbLineMax);
    const int got = QLIBCFileGetLine(kQuilSmbpasswdFile, pattern.c_str(), line.data(), kSmbLineMax, QLIB_LINE_PREFIX);
    if (got <= 0) {
        return QLIBCErrGet() == QLIB_ERR_NOT_FOUND || QLIBCErrGet() == QLIB_ERR_OPEN ? 0 : -1;
    }
    std::string text(line.data());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    const size_t idStart = pattern.size();
    const size_t idEnd = text.find(':', idStart);
    const std::string moved =
        pattern + std::to_string(uid) + (idEnd == std::string::npos ? std::string() : text.substr(idEnd));
    return QLIBCFileSetLine(kQuilSmbpasswdFile, pattern.c_str(), moved.c_str(), QLIB_LINE_PREFIX) == 1 ? 0 : -1;
}
