#include "qlib/base/line_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "qlib/base/fd_io.h"
#include "qlib/base/regular_file.h"
#include "qlib/file.h"

namespace qlib {

UniqueFile OpenLineFile(const std::string &path, const char *mode) { return OpenRegularFile(path, mode); }

namespace {

// A line file made here: written by root only, as a rewrite's new file.
constexpr mode_t kNewFileMode = 0644;
// A file of secrets while it is made.
constexpr mode_t kPrivateMode = 0600;

}  // namespace

int CreateLineFile(const std::string &path, std::string_view text) {
    // A file of secrets is private from its first byte: made 0600, then
    // given its owner, group and mode as a rewrite of it would.
    uid_t uid = getuid();
    gid_t gid = getgid();
    mode_t mode = kNewFileMode;
    const bool secret = SecretFileOwnerMode(path, false, &uid, &gid, &mode);
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, secret ? kPrivateMode : kNewFileMode));
    if (!fd) {
        return QLIB_ERR_OPEN;
    }
    if (secret && (fchown(fd.get(), uid, gid) != 0 || fchmod(fd.get(), mode) != 0)) {
        return QLIB_ERR_WRITE;
    }
    if (!qlib::WriteAll(fd.get(), text) || fsync(fd.get()) != 0 || close(fd.release()) != 0) {
        return QLIB_ERR_WRITE;
    }
    return 0;
}

int FindLine(FILE *in, const char *pattern, int flags, FoundLine *found) {
    LineReader reader(in);
    bool matched = false;
    for (long number = 0; reader.Next(); ++number) {
        if (QLIBCFileLineMatch(reader.data(), pattern, flags) == 0) {
            continue;
        }
        found->number = number;
        found->text.assign(reader.view());
        matched = true;
        if ((flags & QLIB_LINE_LAST) == 0) {
            break;
        }
    }
    if (reader.Failed()) {
        return QLIB_ERR_READ;
    }
    return matched ? 0 : QLIB_ERR_NOT_FOUND;
}

}  // namespace qlib
