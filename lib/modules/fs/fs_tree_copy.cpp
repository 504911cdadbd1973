#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/raii.h"
#include "internal/raise.h"
#include "platform/path.h"
#include "quil/fs.h"

namespace {

using Inode = std::pair<dev_t, ino_t>;

class TreeCopier {
public:
    explicit TreeCopier(int flags) : flags_(flags) {}

    // Copies the entry `from` to `to` (real paths); false on the first failure.
    bool Copy(const std::string &from, const std::string &to) {
        struct stat st {};
        if (lstat(from.c_str(), &st) != 0) {
            return false;
        }
        if (st.st_nlink > 1 && !S_ISDIR(st.st_mode)) {
            if (const auto known = copied_.find({st.st_dev, st.st_ino}); known != copied_.end()) {
                return link(known->second.c_str(), to.c_str()) == 0;
            }
            copied_.emplace(Inode{st.st_dev, st.st_ino}, to);
        }
        bool made = false;
        if (S_ISDIR(st.st_mode)) {
            made = CopyDirectory(from, to);
        } else if (S_ISREG(st.st_mode)) {
            made = CopyFile(from, to, st.st_mode);
        } else if (S_ISLNK(st.st_mode)) {
            made = CopyLink(from, to, st.st_size);
        } else {
            made = mknod(to.c_str(), st.st_mode, st.st_rdev) == 0;
        }
        return made && KeepAttributes(to, st);
    }

private:
    bool CopyDirectory(const std::string &from, const std::string &to) {
        if (mkdir(to.c_str(), 0700) != 0) {
            return false;
        }
        const std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(from.c_str()), closedir);
        if (!dir) {
            return false;
        }
        errno = 0;
        while (const dirent *entry = readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != ".." && !Copy(from + "/" + entry->d_name, to + "/" + entry->d_name)) {
                return false;
            }
            errno = 0;
        }
        return errno == 0 && SyncPath(to);
    }

    static bool CopyFile(const std::string &from, const std::string &to, mode_t mode) {
        const qlib::UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        const qlib::UniqueFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0700));
        if (!in || !out) {
            return false;
        }
        char buf[65536];
        for (;;) {
            const ssize_t got = read(in.get(), buf, sizeof buf);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return false;
            }
            if (got == 0) {
                break;
            }
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = write(out.get(), buf + done, static_cast<size_t>(got - done));
                if (put < 0 && errno != EINTR) {
                    return false;
                }
                done += put > 0 ? put : 0;
            }
        }
        return fsync(out.get()) == 0;
    }

    static bool CopyLink(const std::string &from, const std::string &to, off_t size) {
        std::vector<char> target(static_cast<size_t>(size > 0 ? size : 255) + 1, '\0');
        const ssize_t length = readlink(from.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<size_t>(length) >= target.size()) {
            return false;
        }
        target[static_cast<size_t>(length)] = '\0';
        return symlink(target.data(), to.c_str()) == 0;
    }

    static bool SyncPath(const std::string &path) {
        const qlib::UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return fd && fsync(fd.get()) == 0;
    }

    bool KeepAttributes(const std::string &to, const struct stat &st) const {
        if ((flags_ & QUIL_TREE_KEEP_OWNER) != 0 && lchown(to.c_str(), st.st_uid, st.st_gid) != 0) {
            return false;
        }
        // After the owner: chown clears the set-id bits.
        if (!S_ISLNK(st.st_mode) && chmod(to.c_str(), st.st_mode & 07777) != 0) {
            return false;
        }
        if ((flags_ & QUIL_TREE_KEEP_TIMES) != 0) {
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            if (utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
                return false;
            }
        }
        return true;
    }

    int flags_;
    std::map<Inode, std::string> copied_;  // files with several names: the first copy
};

// The directory that holds `path`, synced so that a new entry in it lasts.
bool SyncParent(const std::string &path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    const qlib::UniqueFd fd(open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && fsync(fd.get()) == 0;
}

}  // namespace

int QUILFSTreeCopy(const char *szFrom, const char *szTo, int flags) {
    if (QLIB_BAD_ARG(szFrom != nullptr && szTo != nullptr, 0)) {
        return -1;
    }
    const std::string from = platform::Resolve(szFrom);
    const std::string to = platform::Resolve(szTo);
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0 || errno != ENOENT) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);  // never copied over or into something that exists
        return -1;
    }
    TreeCopier copier(flags);
    std::error_code error;
    if (!copier.Copy(from, to) || !SyncParent(to)) {
        const int saved = errno;
        std::filesystem::remove_all(to, error);
        errno = saved;
        QLIB_RAISE(QLIB_ERR_WRITE);
        return -1;
    }
    if ((flags & QUIL_TREE_REMOVE_SOURCE) != 0) {
        std::filesystem::remove_all(from, error);
        if (error) {
            errno = error.value();
            QLIB_RAISE(QLIB_ERR_WRITE);
            return -1;
        }
    }
    return 0;
}
