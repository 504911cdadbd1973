/*
 * Provides the builder's file and process helpers: directory creation, whole-file writes and
 * reads, and child processes started with posix_spawnp. Every failure is raised as SimError,
 * carrying errno's text where a system call failed. WriteFile, MakeSparseFile and CopyFile first
 * create missing parent directories through MakeDirs. Run, RunForWaitStatus and RunAndRead share
 * SpawnAndWait and differ only in where the child's output goes and how its wait status is
 * reported.
 */
#include "sim/files.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qlib/base/raii.h"
#include "sim/errors.h"

// Passed to posix_spawnp so that children inherit this process's environment.
extern char **environ;

namespace sim {

namespace fs = std::filesystem;

// Creates the path one component at a time. For "/a/b" the pieces are "/a" and "/b", and partial
// grows to "/a", then "/a/b". Components that already exist pass through EEXIST. The final check
// rejects a non-directory in the way, and an empty path also fails it.
void MakeDirs(const std::string &path, mode_t mode) {
    std::string partial;
    std::string_view rest(path);
    while (!rest.empty()) {
        const size_t slash = rest.find('/', 1);
        const std::string_view piece = rest.substr(0, slash);
        partial += piece;
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash);
        if (partial == "/" || partial.empty()) {
            continue;
        }
        if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            ThrowErrno("cannot create directory " + partial);
        }
    }
    if (!IsDirectory(path)) {
        throw SimError("not a directory: " + path);
    }
}

namespace {

// write may store fewer bytes than asked, so the loop continues from where it stopped and retries
// calls interrupted by a signal.
void WriteAll(int fd, std::string_view bytes, const std::string &path) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno("cannot write " + path);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

std::string ParentOf(const std::string &path) {
    return fs::path(path).parent_path().string();
}

}  // namespace

// Existing content is truncated. fchmod sets the mode even when the file already existed or umask
// masked open's mode. The explicit close reports close errors, and release keeps UniqueFd from
// closing the descriptor a second time.
void WriteFile(const std::string &path, std::string_view bytes, mode_t mode) {
    MakeDirs(ParentOf(path));
    qlib::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) {
        ThrowErrno("cannot create " + path);
    }
    WriteAll(fd.get(), bytes, path);
    if (fchmod(fd.get(), mode) != 0) {
        ThrowErrno("cannot set the mode of " + path);
    }
    if (close(fd.release()) != 0) {
        ThrowErrno("cannot close " + path);
    }
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw SimError("cannot read " + path);
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Returns at most count bytes. A shorter file yields its whole content, since gcount trims the
// buffer.
std::string ReadPrefix(const std::string &path, uint64_t count) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw SimError("cannot read " + path);
    }
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// ftruncate sets the size without writing data. Mode 0644 applies only when the file is created.
void MakeSparseFile(const std::string &path, uint64_t size) {
    MakeDirs(ParentOf(path));
    qlib::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) {
        ThrowErrno("cannot create " + path);
    }
    if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
        ThrowErrno("cannot size " + path);
    }
}

void CopyFile(const std::string &from, const std::string &to, mode_t mode) {
    MakeDirs(ParentOf(to));
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        throw SimError("cannot copy " + from + " to " + to + ": " + ec.message());
    }
    if (chmod(to.c_str(), mode) != 0) {
        ThrowErrno("cannot set the mode of " + to);
    }
}

// lstat does not follow links, so a dangling link still counts as existing. IsDirectory below uses
// stat and follows links.
bool Exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint64_t FileSize(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        ThrowErrno("cannot stat " + path);
    }
    return static_cast<uint64_t>(st.st_size);
}

// A path whose existence cannot be checked is treated as missing. A regular file, or a directory
// that cannot be read, gives false.
bool IsMissingOrEmptyDir(const std::string &dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        return true;
    }
    return fs::is_directory(dir, ec) && fs::is_empty(dir, ec);
}

// weakly_canonical resolves links and ".." in the part of the path that exists and keeps the rest
// as written.
std::string AbsolutePath(const std::string &path) {
    std::error_code ec;
    const fs::path absolute = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) {
        throw SimError("bad path " + path + ": " + ec.message());
    }
    return absolute.string();
}

// Refuses any directory with content, so a build never mixes with an earlier one. Returns the
// absolute path.
std::string MakeOutputDir(const std::string &dir) {
    if (!IsMissingOrEmptyDir(dir)) {
        throw SimError(dir + " exists and is not empty");
    }
    MakeDirs(dir);
    return AbsolutePath(dir);
}

namespace {

// The child's standard output: a file, or /dev/null; its standard error: a
// file, or kept when no file is named.
class SpawnActions {
public:
    // Standard input is always /dev/null. Standard output is truncated, and a named standard error
    // file is created with mode 0600.
    SpawnActions(const std::string &stdoutPath, const std::string &stderrPath) {
        posix_spawn_file_actions_init(&actions_);
        const char *target = stdoutPath.empty() ? kDevNull : stdoutPath.c_str();
        posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, kDevNull, O_RDONLY, 0);
        if (!stderrPath.empty()) {
            posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, stderrPath.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
    }
    SpawnActions(const SpawnActions &) = delete;
    SpawnActions &operator=(const SpawnActions &) = delete;
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    const posix_spawn_file_actions_t *get() const { return &actions_; }

    static constexpr const char *kDevNull = "/dev/null";

private:
    posix_spawn_file_actions_t actions_{};
};

// Starts the program and waits for it; its wait status, or -1 when it could
// not be started.
int SpawnAndWait(const std::vector<std::string> &argv, const SpawnActions &actions) {
    // The pointers refer into argv's strings, so argv must outlive the spawn and hold at least one
    // element for args[0]. posix_spawnp looks that name up in PATH.
    std::vector<char *> args;
    for (const std::string &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    // A wait interrupted by a signal is retried. Any other failure reports -1, the same as a
    // failed start.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

}  // namespace

// Returns the exit code. A program that could not start, or that was ended by a signal, gives -1.
// When quiet is set, its standard error goes to /dev/null.
int Run(const std::vector<std::string> &argv, const std::string &stdoutPath, bool quiet) {
    const int status = SpawnAndWait(argv, SpawnActions(stdoutPath, quiet ? SpawnActions::kDevNull : ""));
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns the raw wait status, so callers can tell a signal from an exit. Standard output goes to
// /dev/null.
int RunForWaitStatus(const std::vector<std::string> &argv, const std::string &stderrPath) {
    return SpawnAndWait(argv, SpawnActions({}, stderrPath));
}

// mkstemp creates the file under a unique name. The guard unlinks it on every return, including
// when a nonzero exit throws.
std::string RunAndRead(const std::vector<std::string> &argv) {
    char templ[] = "/tmp/simctl.out.XXXXXX";
    qlib::UniqueFd fd(mkstemp(templ));
    if (!fd) {
        ThrowErrno("cannot create a temporary file");
    }
    const std::string outPath = templ;
    const qlib::ScopeGuard removeOut([&] { unlink(outPath.c_str()); });
    if (Run(argv, outPath, true) != 0) {
        throw SimError("command failed: " + argv.front());
    }
    return ReadFile(outPath);
}

// Searches PATH, or "/usr/bin:/bin" when it is unset, and then the sbin directories. Empty entries
// are skipped. With PATH "/opt/bin::/usr/bin" it tries /opt/bin, /usr/bin, /usr/sbin and /sbin,
// returning "" when none holds an executable of that name.
std::string FindProgram(std::string_view name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    dirs += ":/usr/sbin:/sbin";
    std::string_view rest(dirs);
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string candidate = std::string(rest.substr(0, colon)) + "/" + std::string(name);
        if (!rest.starts_with(':') && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    }
    return {};
}

// Reads the Linux /proc link to the running binary, so the result is that binary's real directory.
std::string SelfDirectory() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        throw SimError("cannot find the running program: " + ec.message());
    }
    return self.parent_path().string();
}

}  // namespace sim
