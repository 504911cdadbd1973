// Whole small files: read into memory, or replaced with new content through
// the crash-safe rewrite.
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "qlib/base/fd_io.h"
#include "qlib/base/raii.h"
#include "qlib/base/regular_file.h"
#include "qlib/base/rewrite.h"
#include "qlib/error.h"

namespace qlib {

// The content of a file (a real path); false when it cannot be read, with
// errno telling why. Only a regular file is read (qlib/base/regular_file.h):
// a directory fails with EISDIR, a FIFO or a device with EINVAL.
inline bool ReadWholeFile(const std::string &path, std::string *content) {
    const UniqueFd fd = OpenRegularFd(path, false);
    if (!fd) {
        return false;
    }
    content->clear();
    return ReadEach(fd.get(), [content](std::string_view chunk) {
        content->append(chunk);
        return true;
    });
}

// Replaces the file `target` (a real path) with `content`: a synced
// temporary file with the old file's owner, group and mode, renamed over it.
// Returns 0 or the error code.
inline int ReplaceWholeFile(const std::string &target, std::string_view content,
                            FileRewrite::Missing missing = FileRewrite::Missing::kCreate) {
    FileRewrite rewrite;
    if (const int code = rewrite.Begin(target, missing); code != 0) {
        return code;
    }
    if (std::fwrite(content.data(), 1, content.size(), rewrite.out()) != content.size()) {
        return QLIB_ERR_WRITE;
    }
    return rewrite.Commit();
}

}  // namespace qlib
