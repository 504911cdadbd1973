/*
 * Gives fuzz harnesses a scratch directory per process and a small appliance tree inside it.
 * ScratchDir creates a unique directory once and removes it at exit; ScratchRoot builds the tree
 * under it once, with fixed hostname and MAC address files, and points UPDATER_ROOT at it.
 * WriteRootFile and RemoveRootFile map appliance paths under that root. SplitParts cuts an input
 * at NUL bytes, and any setup failure aborts the process.
 */
#include "fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fuzz {

namespace {

// Where scratch directories go: TMPDIR when set, else the memory file system
// when there is one (the crash-safe rewrites sync every file they write,
// which costs nothing there and would slow every iteration on a disk), else
// the system's temporary directory.
std::filesystem::path ScratchParent() {
    // Write and search rights are both needed to create entries in the directory.
    if (std::getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK | X_OK) == 0) {
        return "/dev/shm";
    }
    return std::filesystem::temp_directory_path();
}

void MakeDirs(const std::string &path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), ec.message().c_str());
        std::abort();
    }
}

void WriteFile(const std::string &path, std::string_view bytes) {
    FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        std::perror(path.c_str());
        std::abort();
    }
    // Empty content skips fwrite, so the file is still created or truncated to zero bytes.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        std::abort();
    }
    std::fclose(out);
}

}  // namespace

const std::string &ScratchDir() {
    static const std::string dir = [] {
        std::string templ = (ScratchParent() / "fuzz.XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so templ then holds the directory's real name.
        if (mkdtemp(templ.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        // The directory goes with the process.
        static const std::string removed = templ;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removed, ec);
        });
        return templ;
    }();
    return dir;
}

std::string WriteScratch(const std::string &name, const uint8_t *data, size_t size) {
    const std::string path = ScratchDir() + "/" + name;
    WriteFile(path, std::string_view(reinterpret_cast<const char *>(data), size));
    return path;
}

void SplitAtNul(const uint8_t *data, size_t size, std::string *first, std::string *second) {
    std::vector<std::string> parts = SplitParts(data, size, 2);
    *first = std::move(parts[0]);
    *second = std::move(parts[1]);
}

std::vector<std::string> SplitParts(const uint8_t *data, size_t size, size_t count) {
    std::vector<std::string> parts(count);
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    for (size_t i = 0; i < count && data != nullptr; ++i) {
        // The last part is never cut and keeps the rest, NULs included: "a\0b\0c" with count 2
        // gives "a" and "b\0c". Missing NULs leave later parts empty, as does null data.
        const size_t nul = i + 1 < count ? rest.find('\0') : std::string_view::npos;
        parts[i].assign(rest.substr(0, nul));
        if (nul == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(nul + 1);
    }
    return parts;
}

const std::string &ScratchRoot() {
    static const std::string root = [] {
        const std::string &dir = ScratchDir();
        for (const char *sub : {"/etc", "/tmp", "/var/run", "/var/log", "/var/spool/quil", "/usr/quil/etc/private",
                                "/usr/quil/etc/php", "/proc/sys/kernel", "/sys/class/net/eth0"}) {
            MakeDirs(dir + sub);
        }
        // This runs once per process in a fresh directory, so the link cannot already exist.
        if (symlink("/dev/null", (dir + "/var/log/messages").c_str()) != 0) {
            std::perror("symlink");
            std::abort();
        }
        WriteFile(dir + "/etc/hostname", "nas01\n");
        WriteFile(dir + "/proc/sys/kernel/hostname", "nas01\n");
        WriteFile(dir + "/sys/class/net/eth0/address", "00:08:9b:12:34:56\n");
        setenv("UPDATER_ROOT", dir.c_str(), 1);
        return dir;
    }();
    return root;
}

std::string WriteRootFile(std::string_view path, std::string_view bytes) {
    // The path is appended as it is, so it must begin with "/".
    const std::string real = ScratchRoot() + std::string(path);
    WriteFile(real, bytes);
    return real;
}

// A failed unlink, such as for a file that is not there, is ignored.
void RemoveRootFile(std::string_view path) { unlink((ScratchRoot() + std::string(path)).c_str()); }

}  // namespace fuzz
