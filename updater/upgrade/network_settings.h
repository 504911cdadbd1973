// What the network-family steps share: the error text they log and the files
// they append to or rewrite line by line.
#pragma once

#include <string>
#include <string_view>

namespace network_steps {

// The error record as "[0x%04X %s:%d]".
std::string ErrorText();

// Appends `line` to `path` as a line of its own unless the file already holds
// it; with `replaceAll` the file holds just that line afterwards. The file is
// rewritten through a synced temporary file, and not at all when nothing
// changes. Returns 0 or -1 (errno set).
int PutLine(const char *path, std::string_view line, bool replaceAll);

}  // namespace network_steps
