// What the stored-secret steps share. The stored forms themselves belong to
// the password module (quil/crypt.h).
#pragma once

namespace accounts {

// What a log line shows in place of a secret.
inline constexpr char kMasked[] = "********";

}  // namespace accounts
