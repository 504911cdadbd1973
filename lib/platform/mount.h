// Mounting. A device that is a regular file (a simulated appliance's boot
// partition image) is attached to a free loop device first; the loop device
// goes away again with the unmount.
#pragma once

#include <string>

namespace platform {

// mount(2) of device at target; 0, or -1 with errno (EBUSY when the device is
// in use already).
int Mount(const std::string &device, const std::string &target, const char *type, unsigned long flags);

// umount(2) of target; 0, or -1 with errno.
int Umount(const std::string &target);

}  // namespace platform
