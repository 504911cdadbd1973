#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/path.h"
#include "platform/progress_record.h"
#include "platform/retry.h"
#include "platform/shared.h"
#include "qlib/base/fd_io.h"
#include "qlib/base/raii.h"
#include "updater/common/log.h"
#include "updater/common/report.h"

namespace {

constexpr int kLockRetries = 20;
constexpr useconds_t kLockRetryPauseUs = 337;

// The progress file is polled by the user interface, which reads it as
// another user: root's, readable by all, writable by root only.
constexpr mode_t kReportMode = 0644;

// The directory of a file ("/tmp") and its name in it.
struct Place {
    std::string dir;
    std::string name;
};

std::optional<Place> PlaceOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    return Place{slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Opens the file in its directory, a shared place ("/tmp"): never through a
// link; an object planted at the name is removed and the file made afresh.
qlib::UniqueFd OpenForOverwrite(const Place &place) {
    platform::SharedOpen how;
    how.flags = O_RDWR | O_CREAT;
    how.mode = kReportMode;
    how.planted = platform::Planted::kReplace;
    std::string why;
    qlib::UniqueFd fd = platform::OpenShared(place.dir, place.name, how, &why);
    if (!fd) {
        UPDT_LOG(LOG_ERR, "%s", why.c_str());
    }
    return fd;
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

// Writes the text over the start of the open file under an exclusive lock;
// the text is in the file before the lock goes.
int WriteLocked(int fd, const char *text, int wait) {
    if (!LockExclusive(fd, wait)) {
        return -2;
    }
    const int result = qlib::WriteAllAt(fd, text, 0) ? 0 : -3;
    flock(fd, LOCK_UN);
    return result;
}

// The progress file, kept open for the run with its directory: a patch
// writes a line per chunk of every image (thousands per update), and every
// open in a shared place walks and checks the name. Before each write the
// name is looked at again in the directory kept open (without following a
// link): when it no longer names the open file - this program's regular file
// with one link - the file is opened anew through the shared-place open.
class ProgressFile {
public:
    int Get() {
        const std::string path = platform::Resolve(kProgressFile);
        if (!fd_ || path != path_ || !StillNamed()) {
            Open(path);
        }
        return fd_.get();
    }

private:
    void Open(const std::string &path) {
        path_ = path;
        const std::optional<Place> place = PlaceOf(kProgressFile);
        name_ = place->name;
        // Should the directory be another by the time the file is open, the
        // name is never seen to name the file, and every write opens again.
        dir_.reset(open(platform::Resolve(place->dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        fd_ = OpenForOverwrite(*place);
    }

    bool StillNamed() const {
        struct stat named {};
        struct stat open {};
        return dir_ && fstatat(dir_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               fstat(fd_.get(), &open) == 0 && platform::SameFile(named, open) && S_ISREG(open.st_mode) &&
               open.st_nlink == 1 && open.st_uid == owner_;
    }

    const uid_t owner_ = geteuid();
    qlib::UniqueFd dir_;
    qlib::UniqueFd fd_;
    std::string name_;
    std::string path_;
};

}  // namespace

int UPDTLockedFileWrite(const char *path, const char *text, int wait) {
    const std::optional<Place> place = PlaceOf(path);
    const qlib::UniqueFd fd = place ? OpenForOverwrite(*place) : qlib::UniqueFd();
    if (!fd) {
        return -1;
    }
    return WriteLocked(fd.get(), text, wait);
}

void UPDTProgressSet(char stage, int value) {
    static ProgressFile progress;
    char line[32];
    std::snprintf(line, sizeof line, "%c:%d:      ", stage, value);
    const int fd = progress.Get();
    if (fd >= 0 && WriteLocked(fd, line, 1) == 0) {
        platform::RecordProgressWrite(line);
    }
}
