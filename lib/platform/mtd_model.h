// The MTD model: the one simulated NOR flash chip of a simulated appliance
// (a directory DIR), whose partitions are the regular files DIR/dev/mtd0,
// DIR/dev/mtd1, ... that platform::OpenMtd opens as MTD devices. Also the
// tools that build such a flash and look into it (tests, appliance builder).
//
// Files (sim/MTD-MODEL.md says the same for users of the simulator):
//   DIR/dev/mtdN       partition N: its bytes, as long as the partition is, so
//                      that dd reads and writes it as it would the device
//   DIR/sim/mtd.conf   key-value file, written by hand or by CreateFlash (a
//                      device reads it at its first request and keeps it):
//                        erasesize="65536"     bytes per erase block
//                        fisdevice="/dev/mtd7" partition of the FIS directory
//                        locked="1"            optional: every erase block
//                                              starts write-protected
//   DIR/sim/faults.conf  optional fault injection (below)
//   DIR/sim/flash.img  the chip image (the model's state)
//   DIR/sim/mtd.state  key-value file: chip base and size, each partition's
//                      current place and size, the lock bit of every erase
//                      block, request counters, and a stamp of every
//                      partition file (the model's state)
//   DIR/sim/mtd.lock   serialises the model's requests between processes
//
// First run. While DIR/sim/mtd.state does not exist, the first request builds
// the state from the FIS directory in the fisdevice partition's file: its
// entries (up to the first one whose name begins with 0xFF) in flash-address
// order are mtd0, mtd1, ... (as the kernel's RedBoot parser numbers them);
// the chip spans from the lowest start (the chip's base) to the highest end
// (at most 256 MiB); bytes that no partition covers are 0xFF. Every partition
// file is taken into the chip at its entry's place (a file of another length
// is taken like a dd write, see below) and then rewritten at its entry's
// size (a file that already holds the chip's bytes at its place keeps its
// inode; the model only sets its modification time back, see below).
// Deleting mtd.state resets the model this way; flash.img goes with it.
//
// The chip is the truth; a partition file is a window onto it at the
// partition's current place. Before every request the model takes in the
// partition files that other programs (dd) changed since it last wrote them:
// the bytes of the file overwrite the chip under the window (a real device
// ignores truncation, so bytes past a shorter file keep their value, and
// bytes past the partition's end are dropped; where the windows of two
// changed files overlap, the higher-numbered partition wins), and the file is
// then written again from the chip, at the partition's length (unless it
// already shows the chip's bytes). A change is seen from the file's size,
// inode, modification time and inode change time: the model sets the
// modification time of every file it writes two seconds into the past, so
// that any later write shows, and a program that sets the time back after
// writing (cp -a, touch -r) still changes the inode change time, which user
// space cannot set. After every change of the chip the files of the
// partitions whose bytes changed are updated, and
// the file of a moved or resized partition is rewritten whole (new length, the
// chip's bytes at the new place). A missing partition file is written again
// from the chip.
//
// Requests (see mtd.h for the MtdDevice interface):
//   Read/Write   from the device's offset; Read returns 0 at the end. Write is
//                NOR programming: each byte becomes old AND new, so writing
//                without an erase corrupts; a write that starts at the end
//                fails with ENOSPC, one that crosses it is cut short (as the
//                character device does). Read needs read access, Write write
//                access (EBADF).
//   MEMGETINFO   size = partition's current size, erasesize from mtd.conf,
//                type MTD_NORFLASH, flags MTD_CAP_NORFLASH, writesize 1.
//   MEMERASE     region inside the partition, start and length erase-block
//                aligned on the chip, else EINVAL; every byte becomes 0xFF.
//   MEMLOCK, MEMUNLOCK  region inside the partition, else EINVAL; sets or
//                clears the lock bit of every erase block the region touches.
//                Lock state belongs to the chip's erase blocks, so a partition
//                moved onto locked blocks is locked there. Erasing or writing
//                a region with a locked block fails with EPERM, as the
//                kernel's NOR drivers report it, and changes nothing.
//   MTDIOC_MODIFY_PARTITION_SIZE {start, size}: the partition covers size
//                bytes of the chip from the flash address start (addresses
//                as in the FIS directory: the chip's base is the lowest FIS
//                start). Outside the chip or not erase-block aligned: EINVAL.
//                Lock bits do not matter (nothing is written).
//   MTDIOC_MODIFY_FIS_ENTRY {name, start, size, datalen}: only on the
//                fisdevice (else EINVAL). The first directory entry whose
//                16-byte name field, up to its first NUL, equals the request's
//                name (exactly) gets start, size and datalen (little-endian);
//                the rest of the entry stays. No such entry: ENOENT. The
//                driver rewrites the directory block itself, so lock bits do
//                not matter here either.
//   Every request but MEMGETINFO needs write access (EBADF); an unknown
//   request fails with ENOTTY.
//
// Fault injection, DIR/sim/faults.conf: one fault per line, any key, value
// "KIND DEVICE N [ARG]":
//   erase|write|geometry|fis DEVICE N [ERRNO]  the N-th MEMERASE, Write,
//       MTDIOC_MODIFY_PARTITION_SIZE or MTDIOC_MODIFY_FIS_ENTRY request on
//       DEVICE ("/dev/mtd3") fails with ERRNO (a number or EIO, EPERM, ...;
//       default EIO) and changes nothing
//   corrupt DEVICE N [OFFSET]  the N-th Write on DEVICE succeeds but inverts
//       the bits of one written byte on the chip: the one at OFFSET within
//       that write (default 0; the last byte if the write is shorter)
//   cut DEVICE N [BYTES]  a power cut at the N-th request of any kind on
//       DEVICE (Read, Write, every ioctl; opening is none): the process is
//       killed with SIGKILL before the request takes effect, except that a
//       Write first programs its first BYTES bytes (default 0). The counts
//       and whatever was programmed are saved first, as the flash keeps
//       them, so a later run finds the chip as the cut left it.
// Requests are counted from 1 per device and kind in mtd.state, across
// processes, whether they succeed or not (requests refused before they reach
// the model, for the device's access mode, are not counted); a fault fires
// when its count is reached, so once.
// A faults.conf that cannot be read as such makes every counted request fail
// with EINVAL.
//
// Crash safety: mtd.state is written over in place at the end of every
// request that changed it (one write; a shorter text is padded with blank
// lines instead of truncating the file), before the request releases the
// lock, so that the next request, in this process or another, counts on from
// it; the chip image and the partition files are changed in place by a
// write, like the flash itself (a file is updated before the chip, so that a
// request cut short is taken in from the file at the next request). Whole
// partition files are replaced through a temporary file and a rename.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::mtdsim {

// One FIS directory entry to build.
struct FisEntryLayout {
    std::string name;  // at most 16 bytes are stored
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t datalen = 0;
};

// The bytes of a FIS directory partition of `partition_size` bytes, in the
// boot loader's format: one 256-byte entry per layout in the given order
// (integers little-endian, the rest zero), then 0xFF bytes up to the end; an
// entry beginning with 0xFF ends the directory. Entries that do not fit are
// left out.
std::string BuildFisDirectory(const std::vector<FisEntryLayout> &entries, size_t partition_size);

// A flash to create: its partitions and erase-block size.
struct FlashLayout {
    uint32_t erase_size = 65536;
    std::vector<FisEntryLayout> entries;   // the FIS directory, in directory order
    std::string fis_name = "FIS Directory";  // the entry that holds the directory
    bool locked = false;                 // every erase block starts locked
};

// Writes DIR/sim/mtd.conf and the partition files DIR/dev/mtdN (N in flash
// address order) of a new flash: the FIS directory partition holds the
// directory, every other partition is erased (0xFF). An earlier model state
// (mtd.state, flash.img) is removed; faults.conf is left alone. Tests and the
// builder may then fill partition files before the model first runs. false
// with errno on failure (EINVAL: no entry named fis_name).
bool CreateFlash(const std::string &dir, const FlashLayout &layout);

// One injected fault (see above).
enum class FaultKind { kErase, kWrite, kGeometry, kFis, kCorrupt, kCut };
struct Fault {
    FaultKind kind = FaultKind::kErase;
    std::string device;   // "/dev/mtd3"
    unsigned nth = 1;     // the request that fails, counted from 1
    int error = EIO;      // errno of a failing request
    size_t offset = 0;    // kCorrupt: byte within the write; kCut: bytes of a write programmed
};

// Replaces DIR/sim/faults.conf with these faults. false with errno.
bool WriteFaults(const std::string &dir, const std::vector<Fault> &faults);

// What the model last recorded (partition files changed since then by other
// programs are taken in at the next request).
struct PartitionView {
    uint32_t start = 0;  // flash address
    uint32_t size = 0;
    unsigned erases = 0, writes = 0, geometries = 0, fis = 0;  // requests so far
    unsigned requests = 0;  // requests of every kind so far (reads, writes, ioctls)
};
struct FlashView {
    uint32_t base = 0;        // flash address of the chip's first byte
    uint64_t chip_size = 0;
    uint32_t erase_size = 0;
    std::vector<PartitionView> partitions;  // mtd0, mtd1, ...
    std::vector<bool> locked;               // per erase block of the chip
};

// The model's state of the appliance DIR, or nullopt (errno) when there is
// none yet or it cannot be read.
std::optional<FlashView> ReadFlashView(const std::string &dir);

// The chip image, or nullopt (errno).
std::optional<std::string> ReadChip(const std::string &dir);

}  // namespace platform::mtdsim
