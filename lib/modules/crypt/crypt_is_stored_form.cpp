/*
 * Treats a value as stored form exactly when DecryptStored yields a result.
 */
#include "quil/crypt.h"

namespace quil::crypt {

bool IsStoredForm(std::string_view value) { return DecryptStored(value).has_value(); }

}  // namespace quil::crypt
