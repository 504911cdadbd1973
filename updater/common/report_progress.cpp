#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/path.h"
#include "platform/progress_record.h"
#include "platform/retry.h"
#include "platform/shared.h"
#include "qlib/base/raii.h"
#include "updater/common/log.h"
#include "updater/common/report.h"

namespace {

constexpr int kLockRetries = 20;
constexpr useconds_t kLockRetryPauseUs = 337;

// The progress file is polled by the user interface, which reads it as
// another user: root's, readable by all, writable by root only.
constexpr mode_t kReportMode = 0644;

// Opens the file in its directory, a shared place ("/tmp"): never through a
// link; an object planted at the name is removed and the file made afresh.
qlib::UniqueFile OpenForOverwrite(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return nullptr;
    }
    platform::SharedOpen how;
    how.flags = O_RDWR | O_CREAT;
    how.mode = kReportMode;
    how.planted = platform::Planted::kReplace;
    std::string why;
    const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    qlib::UniqueFd fd = platform::OpenShared(dir, path.substr(slash + 1), how, &why);
    if (!fd) {
        UPDT_LOG(LOG_ERR, "%s", why.c_str());
        return nullptr;
    }
    qlib::UniqueFile fp(fdopen(fd.get(), "r+"));
    if (fp) {
        fd.release();
    }
    return fp;
}

bool LockExclusive(int fd, int wait) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return true;
    }
    if (wait != 1 || !platform::ErrorMayPass(errno)) {
        return false;
    }
    for (int retry = 0; retry < kLockRetries; ++retry) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (!platform::ErrorMayPass(errno)) {
            return false;
        }
        usleep(kLockRetryPauseUs);
    }
    return false;
}

// Writes the text over the start of the open file under an exclusive lock.
int WriteLocked(FILE *fp, const char *text, int wait) {
    const int fd = fileno(fp);
    if (!LockExclusive(fd, wait)) {
        return -2;
    }
    const size_t len = std::strlen(text);
    int result = 0;
    // The text must be in the file before the lock goes.
    if (std::fseek(fp, 0, SEEK_SET) != 0 || std::fwrite(text, 1, len, fp) != len || std::fflush(fp) != 0) {
        result = -3;
    }
    flock(fd, LOCK_UN);
    return result;
}

// The progress file, kept open for the run: a patch writes a line per chunk
// of every image (thousands per update), and every open in a shared place
// walks and checks the name. Before each write the name is looked at again
// (without following a link): when it no longer names the open file - root's
// regular file with one link - the file is opened anew through the
// shared-place open.
class ProgressFile {
public:
    FILE *Get() {
        const std::string path = platform::Resolve(kProgressFile);
        if (!fp_ || path != path_ || !StillNamed(path)) {
            fp_ = OpenForOverwrite(kProgressFile);
            path_ = path;
        }
        return fp_.get();
    }

private:
    bool StillNamed(const std::string &path) const {
        struct stat named {};
        struct stat open {};
        return lstat(path.c_str(), &named) == 0 && fstat(fileno(fp_.get()), &open) == 0 &&
               named.st_dev == open.st_dev && named.st_ino == open.st_ino && S_ISREG(open.st_mode) &&
               open.st_nlink == 1 && open.st_uid == geteuid();
    }

    qlib::UniqueFile fp_;
    std::string path_;
};

}  // namespace

int UPDTLockedFileWrite(const char *path, const char *text, int wait) {
    const qlib::UniqueFile fp = OpenForOverwrite(path);
    if (!fp) {
        return -1;
    }
    return WriteLocked(fp.get(), text, wait);
}

void UPDTProgressSet(char stage, int value) {
    static ProgressFile progress;
    char line[32];
    std::snprintf(line, sizeof line, "%c:%d:      ", stage, value);
    FILE *fp = progress.Get();
    if (fp != nullptr && WriteLocked(fp, line, 1) == 0) {
        platform::RecordProgressWrite(line);
    }
}
