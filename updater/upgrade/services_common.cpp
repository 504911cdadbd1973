/*
 * File helpers for the service steps, each resolving its path through platform::Resolve, plus
 * start and stop of the database through its start script. Copying and line ending both read the
 * source through CopyRest into a qlib::FileRewrite, and the target changes only at Commit.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/base/regular_file.h"
#include "qlib/base/rewrite.h"
#include "qlib/file.h"
#include "qlib/proc.h"
#include "updater/common/log.h"
#include "updater/upgrade/services_internal.h"

namespace services {

namespace {

// Copies what is left of `fd` to `out`. 0 or -1.
int CopyRest(int fd, FILE *out) {
    char buf[65536];
    // A read cut by a signal is retried; end of file gives 0, and a read error or a short fwrite
    // gives -1.
    for (;;) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0 ? 0 : -1;
        }
        if (std::fwrite(buf, 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) {
            return -1;
        }
    }
}

}  // namespace

int RemoveFile(const char *szPath) {
    // A file that is already gone counts as removed, so a rerun returns 0.
    if (unlink(platform::Resolve(szPath).c_str()) != 0 && errno != ENOENT) {
        return -1;
    }
    return 0;
}

bool PathExists(const std::string &path) {
    struct stat st {};
    // lstat, so a link whose target is missing still counts as present.
    return lstat(platform::Resolve(path).c_str(), &st) == 0;
}

int CopyFileSafely(const std::string &from, const std::string &to) {
    const qlib::UniqueFd in = qlib::OpenRegularFd(platform::Resolve(from), false);
    if (!in) {
        return -1;
    }
    qlib::FileRewrite rewrite;
    // The target is created when missing, and a failed copy never reaches Commit.
    if (rewrite.Begin(platform::Resolve(to), qlib::FileRewrite::Missing::kCreate) != 0) {
        return -1;
    }
    if (CopyRest(in.get(), rewrite.out()) != 0) {
        return -1;
    }
    return rewrite.Commit() == 0 ? 0 : -1;
}

}  // namespace services

namespace services {

// Returns 0 when there is nothing to do (no file, an empty file, or a final newline), 1 after
// appending the newline, and -1 on failure.
int EndLastLine(const char *szPath) {
    const std::string path = platform::Resolve(szPath);
    const qlib::UniqueFd in = qlib::OpenRegularFd(path, false);
    if (!in) {
        return errno == ENOENT ? 0 : -1;
    }
    // Starts as '\n' so that an empty file, which has no last byte to read, needs no change.
    char last = '\n';
    const off_t size = lseek(in.get(), 0, SEEK_END);
    if (size < 0 || (size > 0 && pread(in.get(), &last, 1, size - 1) != 1)) {
        return -1;
    }
    if (last == '\n') {
        return 0;
    }
    qlib::FileRewrite rewrite;
    if (rewrite.Begin(path) != 0) {
        return -1;
    }
    // The seek to the end moved the offset, so the copy rewinds first.
    if (lseek(in.get(), 0, SEEK_SET) != 0 || CopyRest(in.get(), rewrite.out()) != 0) {
        return -1;
    }
    if (std::fputc('\n', rewrite.out()) == EOF) {
        return -1;
    }
    return rewrite.Commit() == 0 ? 1 : -1;
}

}  // namespace services

namespace services {

namespace {

constexpr const char *kDatabaseScript = "/usr/quil/etc/rc.d/S20pgsql.sh";

int DatabaseScript(const char *action) {
    // Any status other than 0 from the script, or a failure to run it, becomes -1.
    return QLIBCExec(kDatabaseScript, action, nullptr, nullptr, nullptr) == 0 ? 0 : -1;
}

}  // namespace

int StartDatabase() {
    if (DatabaseScript("start") != 0) {
        UPDT_LOG(LOG_ERR, "failed to start postgre database.");
        return -1;
    }
    return 0;
}

int StopDatabase() {
    if (DatabaseScript("stop") != 0) {
        UPDT_LOG(LOG_ERR, "failed to stop postgre database.");
        return -1;
    }
    return 0;
}

}  // namespace services
