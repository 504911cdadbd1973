// The floor of a full update of an eight-partition flash through the
// appliance's MTD devices: what the bytes and a power cut require, done by the
// smallest program that does it, through the same devices the updater must
// use (on a simulated appliance, the same MTD model).
//
//   UPDATER_ROOT=APP bench_flash_floor
//
// With the package's images in APP/volume1/upd@te: first every partition is
// read through its MTD device into a backup file, each synced, and the backup
// directory synced - no partition may be erased before the whole backup is
// safe; then, per partition, through its MTD device: unlock, erase, write the
// image in 16 KiB chunks, read it back in 8 KiB chunks and compare.
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/mtd.h"
#include "platform/path.h"

namespace {

constexpr const char *kPackage = "/volume1/upd@te";
constexpr const char *kBackup = "/volume1/upd@te/floor.bak";
constexpr const char *kImages[] = {"RedBoot.msys", "zImage", "rd.bin", "AllLib.tgz",
                                   "vendor", "quilcfg", "RedBoot Config", "FIS Directory"};
constexpr size_t kWriteChunk = 16384;
constexpr size_t kVerifyChunk = 8192;

std::string Device(int i) { return "/dev/mtd" + std::to_string(i); }

bool ReadFile(const std::string &path, std::string *bytes) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    *bytes = out.str();
    return static_cast<bool>(in) || in.eof();
}

bool WriteSynced(const std::string &path, const std::string &bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

bool SyncDirectory(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

// The whole partition, read through its device.
bool ReadPartition(int i, std::string *bytes) {
    const std::unique_ptr<platform::MtdDevice> device = platform::OpenMtd(Device(i), O_RDONLY);
    std::vector<char> chunk(size_t{1} << 20);
    for (;;) {
        const ssize_t n = device ? device->Read(chunk.data(), chunk.size()) : -1;
        if (n <= 0) {
            return n == 0;
        }
        bytes->append(chunk.data(), static_cast<size_t>(n));
    }
}

bool BackUpAll() {
    const std::string backup = platform::Resolve(kBackup);
    if (mkdir(backup.c_str(), 0700) != 0) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        std::string bytes;
        if (!ReadPartition(i, &bytes) || !WriteSynced(backup + "/mtd" + std::to_string(i), bytes)) {
            return false;
        }
    }
    return SyncDirectory(backup);
}

bool WholePartition(platform::MtdDevice &device, unsigned long request) {
    mtd_info_user info{};
    if (device.Ioctl(MEMGETINFO, &info) != 0) {
        return false;
    }
    erase_info_user region{0, info.size};
    return device.Ioctl(request, &region) == 0;
}

bool Rewrite(int i, const std::string &image) {
    const std::unique_ptr<platform::MtdDevice> device = platform::OpenMtd(Device(i), O_RDWR);
    if (!device || !WholePartition(*device, MEMUNLOCK) || !WholePartition(*device, MEMERASE)) {
        return false;
    }
    for (size_t at = 0; at < image.size(); at += kWriteChunk) {
        const size_t n = std::min(kWriteChunk, image.size() - at);
        if (device->Write(image.data() + at, n) != static_cast<ssize_t>(n)) {
            return false;
        }
    }
    return true;
}

bool Verify(int i, const std::string &image) {
    const std::unique_ptr<platform::MtdDevice> device = platform::OpenMtd(Device(i), O_RDONLY);
    if (!device) {
        return false;
    }
    std::vector<char> chunk(kVerifyChunk);
    for (size_t at = 0; at < image.size(); at += kVerifyChunk) {
        const size_t n = std::min(kVerifyChunk, image.size() - at);
        if (device->Read(chunk.data(), n) != static_cast<ssize_t>(n) ||
            std::memcmp(chunk.data(), image.data() + at, n) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main() {
    if (platform::Root().empty()) {
        std::fprintf(stderr, "usage: UPDATER_ROOT=APPLIANCE bench_flash_floor\n");
        return 2;
    }
    if (!BackUpAll()) {
        std::perror("backup");
        return 1;
    }
    for (int i = 0; i < 8; ++i) {
        std::string image;
        if (!ReadFile(platform::Resolve(std::string(kPackage) + "/" + kImages[i]), &image) || !Rewrite(i, image) ||
            !Verify(i, image)) {
            std::fprintf(stderr, "partition %d failed\n", i);
            return 1;
        }
    }
    return 0;
}
