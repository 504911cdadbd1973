#include "internal/rewrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "qlib/error.h"
#include "qlib/file.h"

namespace qlib {

FileRewrite::~FileRewrite() { Discard(); }

void FileRewrite::Discard() {
    if (out_ != nullptr) {
        std::fclose(out_);
        out_ = nullptr;
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
    }
}

int FileRewrite::Begin(const std::string &target, Missing missing) {
    Discard();
    struct stat st {};
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return QLIB_ERR_OPEN;
        }
        uid_ = st.st_uid;
        gid_ = st.st_gid;
        mode_ = st.st_mode & 07777;
    } else if (errno == ENOENT && missing == Missing::kCreate) {
        uid_ = getuid();
        gid_ = getgid();
        mode_ = 0644;
    } else {
        return QLIB_ERR_STAT;
    }
    std::vector<char> name(target.begin(), target.end());
    for (const char c : std::string_view(".XXXXXX")) {
        name.push_back(c);
    }
    name.push_back('\0');
    out_ = QLIBCFileTempfileOpen(name.data());
    if (out_ == nullptr) {
        return QLIB_ERR_OPEN;
    }
    target_ = target;
    temp_ = name.data();
    return 0;
}

int FileRewrite::Commit() {
    if (out_ == nullptr) {
        return QLIB_ERR_WRITE;
    }
    const int fd = fileno(out_);
    if (std::fflush(out_) != 0 || fsync(fd) != 0 || fchown(fd, uid_, gid_) != 0 || fchmod(fd, mode_) != 0) {
        return QLIB_ERR_WRITE;
    }
    const int closed = std::fclose(out_);
    out_ = nullptr;
    if (closed != 0) {
        return QLIB_ERR_WRITE;
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        return QLIB_ERR_RENAME;
    }
    temp_.clear();
    return 0;
}

}  // namespace qlib
