// Block devices. On a simulated appliance a device under DIR/dev that is a
// regular file is a simulated device whose size is the file's size.
#pragma once

#include <cstdint>

namespace platform {

// The size in bytes of the open block device fd; false on failure.
bool BlockDeviceSize(int fd, uint64_t *pBytes);

}  // namespace platform
