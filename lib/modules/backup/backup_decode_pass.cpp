// The decoded form of a network task's "server_pass2".
#include "backup/backup_internal.h"

namespace quil::backup {

// The library's password module decodes the stored form; until it is part of
// the library the record's decoded form is the stored text.
std::string DecodeServerPass2(const char *szStored) { return szStored; }

}  // namespace quil::backup
