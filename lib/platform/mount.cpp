#include "platform/mount.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace platform {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

bool IsRegularFile(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether some loop device is backed by this file already.
bool ImageInUse(const std::string &image) {
    char real[PATH_MAX];
    if (realpath(image.c_str(), real) == nullptr) {
        return false;
    }
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/sys/block", ec)) {
        std::ifstream backing(entry.path() / "loop" / "backing_file");
        std::string file;
        if (std::getline(backing, file) && file == real) {
            return true;
        }
    }
    return false;
}

// Attaches the image to a free loop device that frees itself once it is
// unmounted. The returned descriptor keeps the device attached: close it only
// after mount(2) has taken its own reference.
int TryAttachLoop(const std::string &image, std::string *pLoop) {
    Fd control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (control.get() < 0) {
        return -1;
    }
    const int n = ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (n < 0) {
        return -1;
    }
    *pLoop = "/dev/loop" + std::to_string(n);
    Fd backing(open(image.c_str(), O_RDWR | O_CLOEXEC));
    const int loop = open(pLoop->c_str(), O_RDWR | O_CLOEXEC);
    if (backing.get() < 0 || loop < 0 || ioctl(loop, LOOP_SET_FD, backing.get()) < 0) {
        const int err = errno;
        if (loop >= 0) {
            close(loop);
        }
        errno = err;
        return -1;
    }
    loop_info64 info {};
    info.lo_flags = LO_FLAGS_AUTOCLEAR;
    std::snprintf(reinterpret_cast<char *>(info.lo_file_name), sizeof info.lo_file_name, "%s", image.c_str());
    if (ioctl(loop, LOOP_SET_STATUS64, &info) < 0) {
        const int err = errno;
        ioctl(loop, LOOP_CLR_FD, 0);
        close(loop);
        errno = err;
        return -1;
    }
    return loop;
}

// Another process may take the free device between the question and the
// attach (EBUSY): ask for a free one again then.
constexpr int kAttachAttempts = 16;

int AttachLoop(const std::string &image, std::string *pLoop) {
    for (int attempt = 1;; ++attempt) {
        const int loop = TryAttachLoop(image, pLoop);
        if (loop >= 0 || errno != EBUSY || attempt == kAttachAttempts) {
            return loop;
        }
    }
}

}  // namespace

int Mount(const std::string &device, const std::string &target, const char *type, unsigned long flags) {
    if (!IsRegularFile(device)) {
        return mount(device.c_str(), target.c_str(), type, flags, nullptr);
    }
    if (ImageInUse(device)) {
        errno = EBUSY;
        return -1;
    }
    std::string loop;
    const Fd attached(AttachLoop(device, &loop));
    if (attached.get() < 0) {
        return -1;
    }
    // A failed mount leaves the device attached only until the descriptor
    // goes: it clears itself then.
    return mount(loop.c_str(), target.c_str(), type, flags, nullptr);
}

int Umount(const std::string &target) { return umount2(target.c_str(), 0); }

}  // namespace platform
