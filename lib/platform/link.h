// Symbolic links through the seam. On a simulated appliance (UPDATER_ROOT=DIR)
// a link made by the program stores the real path of its target (DIR
// followed by the appliance path), so that the host and the appliance's own
// programs follow it; reading such a link gives the appliance path back.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Reads the link at the appliance path `path` into `target` (an appliance
// path when it points inside DIR). Returns 0, or -1 with errno set (EINVAL:
// not a link, ENOENT: missing).
int ReadLink(std::string_view path, std::string *target);

// Makes a link at the appliance path `path` that points to the appliance
// path `target`. Returns 0, or -1 with errno set (EEXIST when `path` exists).
int MakeLink(std::string_view target, std::string_view path);

// The appliance path of a real path: DIR taken off a path inside DIR.
std::string Unresolve(std::string_view realPath);

}  // namespace platform
