// What the user module's operations share: which accounts are local users,
// and the record key of a known user.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace quil::user {

inline constexpr uid_t kLocalUidMin = 1000;
inline constexpr uid_t kNobodyUid = 65534;
// Ordinary users get uids above this one when a free uid is chosen.
inline constexpr int kLastReservedUid = 1025;
// Where ordinary users' homes lie.
inline constexpr char kHomesDir[] = "/var/services/homes";

inline bool IsLocalUid(uid_t uid) { return uid >= kLocalUidMin && uid != kNobodyUid; }

inline constexpr char kUserRecordPrefix[] = "#QUIL@USER@";

inline std::string UserRecordKey(const std::string &upperName) { return kUserRecordPrefix + upperName; }


}  // namespace quil::user

#include "qlib/unicode.h"

namespace quil::user {

// Names are at most this long upper-cased, NUL included.
inline constexpr int kUpperNameMax = 492;

inline std::string UpperName(const char *szName) {
    char upper[kUpperNameMax];
    const int length = QLIBCUnicodeUTF8StrUpper(szName, upper, sizeof upper);
    if (length < 0 || length >= kUpperNameMax) {
        return std::string();
    }
    return upper;
}

}  // namespace quil::user

#include <optional>
#include <vector>

namespace quil::user {

// One line of the privilege file: the user's name and privileges, colons
// unescaped; nothing for comments and blank lines.
struct PrivilegeLine {
    std::string name;
    std::vector<std::string> privileges;
};
std::optional<PrivilegeLine> ParsePrivilegeLine(std::string_view line);

}  // namespace quil::user

namespace quil::user {

// The user's line of "/usr/quil/etc/private/smbpasswd" moved to `uid` (its
// second field): 1 with *pLine set, 0 when the user has no line (or there is
// no file), -1 on failure.
int SmbpasswdMovedLine(const char *szName, int uid, std::string *pLine);

}  // namespace quil::user
