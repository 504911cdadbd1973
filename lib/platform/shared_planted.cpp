// Telling planted objects from the program's own, and removing them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log.h"
#include "platform/shared_internal.h"

namespace platform::shared {

std::vector<std::string> Components(std::string_view name) {
    std::vector<std::string> parts;
    if (name.empty() || name.front() == '/') {
        return {};
    }
    size_t start = 0;
    // `<=` lets the text after the last slash be read. "lock/lock_pw" gives "lock" and "lock_pw";
    // "a//b/" gives "a" and "b" because empty parts are skipped; "a/../b" gives nothing.
    while (start <= name.size()) {
        // find returns npos when no slash is left, and the clamp turns that into the end of the
        // name.
        const size_t slash = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, slash - start);
        if (part == "." || part == "..") {
            return {};
        }
        if (!part.empty()) {
            parts.emplace_back(part);
        }
        start = slash + 1;
    }
    return parts;
}

bool IsOwnDirectory(const struct stat &st) {
    // Directories of root pass as well, so a program of another user trusts root's directories.
    return S_ISDIR(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & kWritableByOthers) == 0;
}

bool IsOwnFile(const struct stat &st, bool anyOwner) {
    // One link is required, so a hard link to a file kept elsewhere is not taken.
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && (anyOwner || st.st_uid == geteuid() || st.st_uid == 0);
}

std::string Describe(const struct stat &st, bool anyOwner) {
    // Kinds are tested before owner and owner before links, so a file of user 65534 with two links
    // is described by its user.
    const std::string user = std::to_string(st.st_uid);
    if (S_ISLNK(st.st_mode)) {
        return "a symbolic link";
    }
    if (S_ISDIR(st.st_mode)) {
        if (st.st_uid != geteuid() && st.st_uid != 0) {
            return "a directory of user " + user;
        }
        return (st.st_mode & kWritableByOthers) != 0 ? "a directory that others can write" : "a directory";
    }
    if (S_ISFIFO(st.st_mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(st.st_mode)) {
        return "a socket";
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        return "a device";
    }
    if (!anyOwner && st.st_uid != geteuid() && st.st_uid != 0) {
        return "a file of user " + user;
    }
    if (st.st_nlink != 1) {
        return "a file with " + std::to_string(st.st_nlink) + " links";
    }
    return "a file";
}

int RemovePlanted(int dirFd, const std::string &name, const struct stat &st) {
    // ENOENT counts as success because the object is already gone. A directory that is not empty
    // fails here with ENOTEMPTY or EEXIST.
    if (unlinkat(dirFd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT) {
        return 0;
    }
    return errno;
}

qlib::UniqueFd Fail(int error, std::string *why, std::string sentence) {
    if (why != nullptr) {
        *why = std::move(sentence);
    }
    // errno is set last, after *why is filled, so it holds `error` on return.
    errno = error;
    return qlib::UniqueFd();
}

std::string Shown(std::string_view dir, std::string_view name) {
    // An empty directory name gives the bare name, as OpenSharedAt's sentences use.
    if (dir.empty()) {
        return std::string(name);
    }
    std::string shown(dir);
    if (shown.back() != '/') {
        shown += '/';
    }
    return shown.append(name);
}

int HandlePlanted(int dirFd, const std::string &name, const struct stat &st, Planted planted, bool anyOwner,
                  const std::string &shown, std::string *why) {
    const std::string kind = Describe(st, anyOwner);
    // A directory is refused with EISDIR and anything else with EPERM, both on refusal and when
    // removal fails.
    const int refusal = S_ISDIR(st.st_mode) ? EISDIR : EPERM;
    // A directory of the program's own is never taken for a planted one.
    if (planted == Planted::kRefuse || IsOwnDirectory(st)) {
        Fail(refusal, why, shown + " is " + kind + ", not one of the program's own: left alone");
        return refusal;
    }
    if (const int error = RemovePlanted(dirFd, name, st); error != 0) {
        const std::string reason = error == ENOTEMPTY || error == EEXIST ? "it is not empty" : std::strerror(error);
        Fail(refusal, why, shown + " is " + kind + " and cannot be removed (" + reason + "): left alone");
        return refusal;
    }
    // A removal is logged as a warning; the caller then makes the file or directory again.
    Log(LOG_WARNING, "%s was %s, not one of the program's own: removed, made again", shown.c_str(), kind.c_str());
    return 0;
}

}  // namespace platform::shared
