// Failures of the builder: one exception type, carried up to main(), which
// prints its message and exits with status 1. Nothing here crosses a library
// interface.
#pragma once

#include <stdexcept>
#include <string>

namespace sim {

class SimError : public std::runtime_error {
public:
    explicit SimError(const std::string &message) : std::runtime_error(message) {}
};

// Throws SimError with `message` followed by the text of errno.
[[noreturn]] void ThrowErrno(const std::string &message);

}  // namespace sim
