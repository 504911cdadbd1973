// The recycle bins of shares, switched in one rewrite of the Samba settings.
#pragma once

#include <set>
#include <string>

namespace quil::share {

// Switches the recycle bin of every named share (a section of
// "/usr/quil/etc/smb.conf") on or off in one crash-safe rewrite; names of
// shares the file lacks go into *pMissing. 0, or -1 with the error record
// set (the file is then left as it was).
int SwitchRecycleBins(const std::set<std::string> &shares, bool enable, std::set<std::string> *pMissing);

}  // namespace quil::share
