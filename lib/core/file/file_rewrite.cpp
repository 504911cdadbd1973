#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "qlib/base/rewrite.h"
#include "qlib/error.h"

namespace qlib {

namespace {

constexpr mode_t kNewFileMode = 0644;
// The new content goes out in blocks of this size: the stream's default
// block (the file system's, often 4 KiB) would make a large file a few
// hundred writes.
constexpr size_t kOutBlockSize = size_t{64} << 10;

}  // namespace

FileRewrite::~FileRewrite() { Discard(); }

void FileRewrite::Discard() {
    if (out_ != nullptr) {
        std::fclose(out_);
        out_ = nullptr;
    }
    temp_.Discard();
}

int FileRewrite::Begin(const std::string &target, Missing missing) {
    Discard();
    if (const int error = temp_.Look(target); error != 0) {
        errno = error;
        // A missing directory is the missing file's: made, it fails as a
        // temporary file that cannot be made.
        const bool made = error == ENOENT && missing == Missing::kCreate;
        return error == EISDIR || made ? QLIB_ERR_OPEN : QLIB_ERR_STAT;
    }
    switch (temp_.target()) {
        case platform::RewriteTarget::kOwn: {
            const struct stat &st = temp_.targetStatus();
            uid_ = st.st_uid;
            gid_ = st.st_gid;
            mode_ = st.st_mode & 07777;
            break;
        }
        case platform::RewriteTarget::kMissing:
            if (missing == Missing::kFail) {
                temp_.Discard();
                errno = ENOENT;
                return QLIB_ERR_STAT;
            }
            [[fallthrough]];
        default:
            uid_ = getuid();
            gid_ = getgid();
            mode_ = kNewFileMode;
    }
    const bool groupMayRead = temp_.target() == platform::RewriteTarget::kOwn && (mode_ & S_IRGRP) != 0;
    SecretFileOwnerMode(target, groupMayRead, &uid_, &gid_, &mode_);
    if (const int error = temp_.Make(); error != 0) {
        errno = error;
        return QLIB_ERR_OPEN;
    }
    // The stream has a descriptor of its own: the rewrite's one keeps the
    // temporary file locked until the rename.
    const int fd = dup(temp_.fd());
    out_ = fd < 0 ? nullptr : fdopen(fd, "w");
    if (out_ != nullptr) {
        if (!outBlock_) {
            outBlock_ = std::make_unique_for_overwrite<char[]>(kOutBlockSize);
        }
        std::setvbuf(out_, outBlock_.get(), _IOFBF, kOutBlockSize);
    }
    if (out_ == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        temp_.Discard();
        return QLIB_ERR_OPEN;
    }
    return 0;
}

int FileRewrite::Commit(platform::RenameSync sync) {
    if (out_ == nullptr) {
        return QLIB_ERR_WRITE;
    }
    const int fd = fileno(out_);
    if (std::fflush(out_) != 0 || fchown(fd, uid_, gid_) != 0 || fchmod(fd, mode_) != 0 || fsync(fd) != 0) {
        return QLIB_ERR_WRITE;
    }
    const int closed = std::fclose(out_);
    out_ = nullptr;
    if (closed != 0) {
        return QLIB_ERR_WRITE;
    }
    if (const int error = temp_.Commit(sync); error != 0) {
        errno = error;
        return QLIB_ERR_RENAME;
    }
    return 0;
}

}  // namespace qlib
