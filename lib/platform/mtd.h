// MTD devices: the kernel's character devices of the flash partitions, or, on
// a simulated appliance, the partitions of its simulated flash chip (the MTD
// model): regular files DIR/dev/mtd0, DIR/dev/mtd1, ... configured by
// DIR/sim/mtd.conf, with the model's state and fault injection under DIR/sim/.
#pragma once

#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

// One entry of the boot loader's partition table (the FIS directory) as stored
// on flash: 256 bytes, integers little-endian.
struct FIS_ENTRY {
    char name[16];
    uint32_t start;
    uint32_t loadaddr;
    uint32_t size;
    uint32_t entry;
    uint32_t datalen;
    uint8_t rest[220];
};
static_assert(sizeof(FIS_ENTRY) == 256);

// The new place and length of one partition, for its FIS directory entry.
struct FIS_ENTRY_INFO {
    char name[16];
    uint32_t start;
    uint32_t size;
    uint32_t datalen;
};
static_assert(sizeof(FIS_ENTRY_INFO) == 28);

// The new place of a partition on the flash chip.
struct MTD_PART_GEOMETRY {
    uint32_t start;
    uint32_t size;
};
static_assert(sizeof(MTD_PART_GEOMETRY) == 8);

// Requests of the appliance's own MTD driver.
inline constexpr unsigned long MTDIOC_MODIFY_PARTITION_SIZE = _IOW('M', 22, MTD_PART_GEOMETRY);
inline constexpr unsigned long MTDIOC_MODIFY_FIS_ENTRY = _IOW('M', 23, FIS_ENTRY_INFO);

namespace platform {

// An open MTD device. Reads and writes go from the device's current offset, as
// on the character device; Ioctl takes MEMGETINFO, MEMERASE, MEMLOCK,
// MEMUNLOCK, MTDIOC_MODIFY_PARTITION_SIZE and MTDIOC_MODIFY_FIS_ENTRY. Every
// call returns like the system call it stands for (-1 with errno on failure).
class MtdDevice {
public:
    virtual ~MtdDevice() = default;
    virtual ssize_t Read(void *buf, size_t count) = 0;
    virtual ssize_t Write(const void *buf, size_t count) = 0;
    virtual int Ioctl(unsigned long request, void *arg) = 0;
};

// Opens the device node at an appliance path ("/dev/mtd3") with open(2) flags
// (O_RDONLY, O_WRONLY or O_RDWR). A character device is the kernel's; a regular
// file under a simulated appliance is a partition of its MTD model. nullptr
// with errno on failure.
std::unique_ptr<MtdDevice> OpenMtd(const std::string &path, int flags);

}  // namespace platform
