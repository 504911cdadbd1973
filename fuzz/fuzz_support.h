// What the harnesses share: a private scratch directory for the files that
// the parsers read, and the input written as one of those files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// A directory of this process, made once, with the given file names free.
const std::string &ScratchDir();

// Writes the bytes as the file `name` in the scratch directory; its path.
std::string WriteScratch(const std::string &name, const uint8_t *data, size_t size);

// Splits the input at its first NUL byte (or takes it all as the first part).
void SplitAtNul(const uint8_t *data, size_t size, std::string *first, std::string *second);

}  // namespace fuzz
