// The temporary file of a crash-safe rewrite (platform/rewrite_temp.h).
#include "platform/rewrite_temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "platform/link.h"
#include "platform/log.h"
#include "platform/shared.h"
#include "platform/shared_internal.h"

namespace platform {

namespace {

constexpr std::string_view kUniqueAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Names tried before making a temporary file is given up.
constexpr int kNameAttempts = 100;
constexpr mode_t kTempMode = 0600;

bool IsUniqueChar(char c) { return kUniqueAlphabet.find(c) != std::string_view::npos; }

// The names' random source: seeded from the system's once per thread and
// again in a child after fork(), so that parent and child do not try the
// same names in turn (a name taken is tried again anyway: O_EXCL).
std::mt19937_64 &NameRandom() {
    thread_local pid_t seededIn = 0;
    thread_local std::mt19937_64 random;
    if (const pid_t pid = getpid(); pid != seededIn) {
        std::random_device seed;
        random.seed((static_cast<uint64_t>(seed()) << 32) ^ seed() ^ static_cast<uint64_t>(pid));
        seededIn = pid;
    }
    return random;
}

std::string UniquePart() {
    std::mt19937_64 &random = NameRandom();
    std::string unique(kRewriteTempUniqueLength, '\0');
    for (char &c : unique) {
        c = kUniqueAlphabet[random() % kUniqueAlphabet.size()];
    }
    return unique;
}

// The files this process has rewritten lately, each with the status change
// time its directory had right after the rename. A stale temporary file is
// an entry of the directory, and making, removing or renaming an entry
// changes that time: while it is unchanged, nothing was made in the
// directory since this process's last rewrite of the file, whose sweep left
// no stale temporary file, so reading the directory again would find none to
// remove. A temporary file that another rewrite was writing at that sweep, or
// made before that rename, and that its killed rewrite left goes with the
// first rewrite after the directory next changes, or with the next process's
// first rewrite of the file.
class SweptDirectories {
public:
    // Never destroyed: a rewrite made while the program exits still finds it.
    static SweptDirectories &Get() {
        static SweptDirectories *const swept = new SweptDirectories;
        return *swept;
    }

    bool Unchanged(const struct stat &dir, std::string_view name) {
        const std::lock_guard lock(mutex_);
        return std::any_of(entries_.begin(), entries_.end(), [&](const Entry &e) {
            return e.dev == dir.st_dev && e.ino == dir.st_ino && e.ctime.tv_sec == dir.st_ctim.tv_sec &&
                   e.ctime.tv_nsec == dir.st_ctim.tv_nsec && e.name == name;
        });
    }

    void Committed(const struct stat &dir, std::string_view name) {
        const std::lock_guard lock(mutex_);
        auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry &e) {
            return e.dev == dir.st_dev && e.ino == dir.st_ino && e.name == name;
        });
        if (found == entries_.end()) {
            found = entries_.begin() + static_cast<long>(next_);
            next_ = (next_ + 1) % entries_.size();
        }
        *found = Entry{dir.st_dev, dir.st_ino, dir.st_ctim, std::string(name)};
    }

private:
    struct Entry {
        dev_t dev = 0;
        ino_t ino = 0;
        struct timespec ctime {};
        std::string name;
    };
    // A few files rewritten over and over are what is worth remembering.
    static constexpr size_t kRemembered = 16;

    std::mutex mutex_;
    std::array<Entry, kRemembered> entries_;
    size_t next_ = 0;
};

// The temporary file names of `name` that the directory holds now.
std::vector<std::string> TempNames(int dirFd, std::string_view name) {
    std::vector<std::string> names;
    const int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) {
        return names;
    }
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(fdopendir(listFd), closedir);
    if (!dir) {
        close(listFd);
        return names;
    }
    while (const dirent *entry = readdir(dir.get())) {
        if (IsRewriteTempName(entry->d_name, name)) {
            names.emplace_back(entry->d_name);
        }
    }
    return names;
}

// Removes the temporary file `entry` when it is stale: a regular file of
// this program's user with one link that no rewrite holds locked.
bool RemoveIfStale(int dirFd, const std::string &entry) {
    struct stat seen {};
    if (fstatat(dirFd, entry.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
        seen.st_uid != geteuid() || seen.st_nlink != 1) {
        return false;
    }
    const qlib::UniqueFd fd(openat(dirFd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !SameFile(st, seen) ||
        flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    return unlinkat(dirFd, entry.c_str(), 0) == 0;
}

// Tells the system log that what another user planted at a rewrite's target
// in a shared place is replaced.
void Replaced(const std::string &target, const struct stat &st) {
    const std::string kind = shared::Describe(st);
    Log(LOG_WARNING, "%s was %s, not one of the program's own: replaced by the rewrite", Unresolve(target).c_str(),
        kind.c_str());
}

}  // namespace

bool IsRewriteTempName(std::string_view entry, std::string_view name) {
    if (name.empty() || entry.size() != name.size() + kRewriteTempMark.size() + kRewriteTempUniqueLength ||
        !entry.starts_with(name) || entry.substr(name.size(), kRewriteTempMark.size()) != kRewriteTempMark) {
        return false;
    }
    const std::string_view unique = entry.substr(entry.size() - kRewriteTempUniqueLength);
    return std::all_of(unique.begin(), unique.end(), IsUniqueChar);
}

int RemoveStaleRewriteTemps(int dirFd, std::string_view name) {
    int removed = 0;
    for (const std::string &entry : TempNames(dirFd, name)) {
        removed += RemoveIfStale(dirFd, entry) ? 1 : 0;
    }
    return removed;
}

RewriteTemp::~RewriteTemp() { Discard(); }

void RewriteTemp::Discard() {
    if (!tempName_.empty() && dir_) {
        unlinkat(dir_.get(), tempName_.c_str(), 0);
    }
    tempName_.clear();
    fd_.reset();  // the lock goes once the name is gone
}

int RewriteTemp::Begin(const std::string &target) {
    const int error = Look(target);
    return error != 0 ? error : Make();
}

int RewriteTemp::Look(const std::string &target) {
    Discard();
    const size_t slash = target.rfind('/');
    dirPath_ = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    name_ = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name_.empty()) {
        return EISDIR;
    }
    dir_.reset(open(dirPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat dirStatus {};
    if (!dir_ || fstat(dir_.get(), &dirStatus) != 0) {
        return errno;
    }
    const bool shared = IsSharedDirectory(dirStatus);
    targetStatus_ = {};
    if (fstatat(dir_.get(), name_.c_str(), &targetStatus_, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            return errno;
        }
        target_ = RewriteTarget::kMissing;
    } else if (S_ISDIR(targetStatus_.st_mode)) {
        // In a shared place an empty directory of another user (or one that
        // others can write) at the name was planted there: it goes, and the
        // file is made. The program's own directory stays.
        if (!shared || shared::IsOwnDirectory(targetStatus_) ||
            unlinkat(dir_.get(), name_.c_str(), AT_REMOVEDIR) != 0) {
            target_ = RewriteTarget::kDirectory;
            return EISDIR;
        }
        Replaced(target, targetStatus_);
        target_ = RewriteTarget::kMissing;
    } else if (S_ISREG(targetStatus_.st_mode) && targetStatus_.st_nlink == 1 &&
               (!shared || targetStatus_.st_uid == geteuid())) {
        target_ = RewriteTarget::kOwn;
    } else {
        if (shared) {
            Replaced(target, targetStatus_);
        }
        target_ = RewriteTarget::kForeign;
    }
    return 0;
}

int RewriteTemp::Make() {
    if (!dir_ || target_ == RewriteTarget::kDirectory) {
        return EBADF;
    }
    struct stat dirStatus {};
    if (fstat(dir_.get(), &dirStatus) != 0 || !SweptDirectories::Get().Unchanged(dirStatus, name_)) {
        RemoveStaleRewriteTemps(dir_.get(), name_);
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string temp = name_ + std::string(kRewriteTempMark) + UniquePart();
        qlib::UniqueFd fd(
            openat(dir_.get(), temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kTempMode));
        if (!fd) {
            if (errno == EEXIST) {
                continue;
            }
            return errno;
        }
        // Locked before another rewrite's clean-up could take it for stale;
        // one that did so first has removed it already.
        struct stat st {};
        if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || fstat(fd.get(), &st) != 0 || st.st_nlink == 0) {
            continue;
        }
        fd_ = std::move(fd);
        tempName_ = std::move(temp);
        path_ = dirPath_ + (dirPath_.back() == '/' ? "" : "/") + tempName_;
        return 0;
    }
    return EEXIST;
}

int RewriteTemp::Commit(RenameSync sync) {
    if (!fd_ || tempName_.empty()) {
        return EBADF;
    }
    if (renameat(dir_.get(), tempName_.c_str(), dir_.get(), name_.c_str()) != 0) {
        const int error = errno;
        Discard();
        return error;
    }
    tempName_.clear();
    fd_.reset();
    // The rename is durable once the directory is; a file system that syncs
    // no directory this way says EINVAL.
    if (sync == RenameSync::kDirectory && fsync(dir_.get()) != 0 && errno != EINVAL) {
        return errno;
    }
    if (struct stat dirStatus {}; fstat(dir_.get(), &dirStatus) == 0) {
        SweptDirectories::Get().Committed(dirStatus, name_);
    }
    return 0;
}

}  // namespace platform
