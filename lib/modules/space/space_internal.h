// The lock descriptors of the storage-space locks this process holds.
#pragma once

namespace quil::space {

// The descriptor held for one object bit (-1: not held).
int &HeldFd(unsigned bit);
// The highest object bit.
inline constexpr unsigned kLastBit = 1u << 31;

}  // namespace quil::space
