// ReadKeyValue and ReadKeyValues (qlib/key_value.h) on a stream open for
// reading at its start: a file, or the bytes of one kept in memory. They
// record their errors as the operations on a file do.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "qlib/key_value.h"

namespace qlib::kv {

KeyRead ReadKeyValueFrom(FILE *in, const std::string &key, KeyMatch match = KeyMatch::kFirst);
std::vector<KeyRead> ReadKeyValuesFrom(FILE *in, const std::vector<std::string> &keys,
                                       KeyMatch match = KeyMatch::kFirst);

}  // namespace qlib::kv
