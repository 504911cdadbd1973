// What the harnesses share: a private scratch directory for the files that
// the parsers read, the input written as one of those files, and a scratch
// appliance for the modules that read files at fixed appliance paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// A directory of this process, made once, with the given file names free.
const std::string &ScratchDir();

// Writes the bytes as the file `name` in the scratch directory; its path.
std::string WriteScratch(const std::string &name, const uint8_t *data, size_t size);

// Splits the input at its first NUL byte (or takes it all as the first part).
void SplitAtNul(const uint8_t *data, size_t size, std::string *first, std::string *second);

// Splits the input into `count` parts at its first count - 1 NUL bytes; the
// parts that the input does not reach are empty.
std::vector<std::string> SplitParts(const uint8_t *data, size_t size, size_t count);

// The scratch directory made an appliance, once per process: UPDATER_ROOT
// names it, so that every appliance path of the library resolves inside it.
// It holds the usual directories, a host name and a network card address,
// and a system log that goes nowhere (its messages file is /dev/null), so
// that logging costs no disk however long the fuzzer runs. Nothing in it
// names a process: reloads and signals find no pid file.
const std::string &ScratchRoot();

// Writes `bytes` as the appliance file `path` (e.g. "/etc/crontab") of the
// scratch appliance; its real path.
std::string WriteRootFile(std::string_view path, std::string_view bytes);

// Removes the appliance file `path` of the scratch appliance, if present.
void RemoveRootFile(std::string_view path);

}  // namespace fuzz
