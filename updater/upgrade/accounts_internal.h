// What the account steps share.
#pragma once

#include <string>

namespace accounts {

// The first line of the account file `file` (an appliance path) that begins
// with "name:", as QLIBCFileGetLine reports it with `flags` added to the
// prefix match: above 0 when found, 0 when none, -1 when it cannot be read
// (or is longer than 1023 characters).
int FindLineOf(const char *file, const std::string &name, int flags = 0);

// What a log line shows in place of a secret. The stored forms themselves
// belong to the password module (quil/crypt.h).
inline constexpr char kMasked[] = "********";

}  // namespace accounts
