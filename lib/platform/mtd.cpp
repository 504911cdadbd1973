// MTD devices: the kernel's character devices, or the partitions of a
// simulated appliance's MTD model.
#include "platform/mtd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "core/include/qlib/base/raii.h"
#include "platform/mtd_model_internal.h"
#include "platform/path.h"

namespace platform {

namespace {

// A device of the kernel's MTD driver: every call is the system call.
class KernelMtd final : public MtdDevice {
public:
    explicit KernelMtd(qlib::UniqueFd fd) : fd_(std::move(fd)) {}

    ssize_t Read(void *buf, size_t count) override { return ::read(fd_.get(), buf, count); }
    ssize_t Write(const void *buf, size_t count) override { return ::write(fd_.get(), buf, count); }
    int Ioctl(unsigned long request, void *arg) override { return ::ioctl(fd_.get(), request, arg); }

private:
    qlib::UniqueFd fd_;
};

// A device node is never created, truncated or appended to.
constexpr int kIgnoredFlags = O_CREAT | O_EXCL | O_TRUNC | O_APPEND;

}  // namespace

std::unique_ptr<MtdDevice> OpenMtd(const std::string &path, int flags) {
    const std::string real = Resolve(path);
    flags &= ~kIgnoredFlags;
    struct stat st {};
    if (stat(real.c_str(), &st) != 0) {
        return nullptr;
    }
    if (S_ISREG(st.st_mode)) {
        return mtdsim::OpenPartition(real, flags);
    }
    if (!S_ISCHR(st.st_mode)) {
        errno = ENODEV;
        return nullptr;
    }
    qlib::UniqueFd fd(open(real.c_str(), flags | O_CLOEXEC));
    if (!fd) {
        return nullptr;
    }
    std::unique_ptr<MtdDevice> device(new (std::nothrow) KernelMtd(std::move(fd)));
    if (!device) {
        errno = ENOMEM;
    }
    return device;
}

}  // namespace platform
