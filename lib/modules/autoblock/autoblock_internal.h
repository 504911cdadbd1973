// Shared pieces of the auto-block module.
#pragma once

#include <string>
#include <vector>

#include "quil/autoblock.h"

namespace quil::autoblock {

// A block-list file that could not be mapped.
inline constexpr int kErrMmap = 0x3D00;
// The host name could not be read.
inline constexpr int kErrHostName = 0x8100;

// Appends one record (fields joined by tabs, a newline at the end) to the
// event spool, synced. Returns 0 or an error code.
int SpoolAppend(const std::string &record);
// Appends the records, in order, with one write and one sync. Returns 0 or
// an error code.
int SpoolAppend(const std::vector<std::string> &records);

// Does a mapped record hold a live address (non-zero time, non-empty text)?
inline bool IsLive(const QUILAUTOBLOCKRECORD &record) { return record.time != 0 && record.szIP[0] != '\0'; }

}  // namespace quil::autoblock
