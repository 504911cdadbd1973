/*
 * Builds ThrowErrno's message from the caller's text and errno's description.
 */
#include "sim/errors.h"

#include <cerrno>
#include <cstring>

namespace sim {

void ThrowErrno(const std::string &message) { throw SimError(message + ": " + std::strerror(errno)); }

}  // namespace sim
