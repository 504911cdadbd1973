// What the network-family steps share: the system settings keys they read,
// move and remove, and the files they append to or rewrite line by line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace network_steps {

// The value of a key of "/etc/quilinfo.conf" read into `size` bytes:
// nullopt when absent; *failed set when the read failed.
std::optional<std::string> InfoKey(const char *key, int size, bool *failed = nullptr);

// Removes a key of "/etc/quilinfo.conf" under the settings lock. 0 or -1.
int RemoveInfoKey(const char *key);

// Removes the keys of "/etc/quilinfo.conf" in one rewrite under the settings
// lock, so that a cut leaves all of them or none; no rewrite when none is
// there. 0 or -1.
int RemoveInfoKeys(const std::vector<const char *> &keys);

// The error record as "[0x%04X %s:%d]".
std::string ErrorText();

// Appends `line` to `path` as a line of its own unless the file already holds
// it; with `replaceAll` the file holds just that line afterwards. The file is
// rewritten through a synced temporary file, and not at all when nothing
// changes. Returns 0 or -1 (errno set).
int PutLine(const char *path, std::string_view line, bool replaceAll);

}  // namespace network_steps
