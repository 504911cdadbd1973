#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "qlib/base/fd_io.h"
#include "qlib/base/held_files.h"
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
    heldTarget_.clear();
    temp_.Discard();
}

// The new content goes to a file in memory; the target's directory is not
// touched.
int FileRewrite::BeginHeld(const std::string &target) {
    temp_.Discard();
    const int fd = memfd_create("rewrite", MFD_CLOEXEC);
    out_ = fd < 0 ? nullptr : fdopen(fd, "w+");
    if (out_ == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return QLIB_ERR_OPEN;
    }
    heldTarget_ = target;
    return 0;
}

int FileRewrite::CommitHeld(platform::RenameSync sync) {
    std::string content;
    const int fd = fileno(out_);
    const bool read = std::fflush(out_) == 0 && lseek(fd, 0, SEEK_SET) == 0 &&
                      ReadEach(fd, [&content](std::string_view chunk) {
                          content.append(chunk);
                          return true;
                      });
    std::fclose(out_);
    out_ = nullptr;
    if (!read) {
        heldTarget_.clear();
        return QLIB_ERR_WRITE;
    }
    held::Keep(heldTarget_, std::move(content), {uid_, gid_, mode_, sync});
    heldTarget_.clear();
    return 0;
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
    if (temp_.target() == platform::RewriteTarget::kOwn && held::Holds(target)) {
        return BeginHeld(target);
    }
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
    if (!heldTarget_.empty()) {
        return CommitHeld(sync);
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
