// The floor of a boot with real work: the smallest program that leaves an
// appliance as the configuration upgrade of its four boot-time runs does.
//
//   upgrade_floor DIR RUNS LINES MANIFEST
//
// does the logging I/O of RUNS boot-time runs (per run the progress line and
// one update-log line with fsync) and sends LINES system-log lines
// (floor_io.h), then carries out MANIFEST/list, which the benchmark made by
// comparing the appliance before and after one real upgrade. One entry per
// line, fields separated by tabs, paths relative to DIR, in this order:
//
//   D MODE PATH         a directory the upgrade made
//   W MODE PATH N       a file made or changed: the content of MANIFEST/N
//                       written into a temporary file beside it, fsync'd,
//                       renamed over it, once
//   L - PATH TARGET     a symbolic link made or changed (renamed into place)
//   C MODE PATH         only the mode changed
//   R - PATH            a file or link the upgrade removed
//   X - PATH            a directory the upgrade removed (deepest first)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "floor_io.h"

namespace {

struct Entry {
    char op = 0;
    mode_t mode = 0;
    std::string path;
    std::string arg;
};

std::vector<std::string> Split(const std::string &line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
        fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

bool ReadList(const std::string &manifest, std::vector<Entry> *entries) {
    std::ifstream in(manifest + "/list");
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = Split(line);
        if (f.size() < 3 || f[0].size() != 1) {
            return false;
        }
        entries->push_back({f[0][0], static_cast<mode_t>(std::strtoul(f[1].c_str(), nullptr, 8)), f[2],
                            f.size() > 3 ? f[3] : ""});
    }
    return !in.bad();
}

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TempBeside(const std::string &path) {
    const size_t slash = path.rfind('/');
    return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".floor";
}

// Temporary file beside the target, written, fsync'd, renamed over it.
bool RewriteAtomically(const std::string &path, const std::string &content, mode_t mode) {
    const std::string temp = TempBeside(path);
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
              fchmod(fd, mode) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    return ok && rename(temp.c_str(), path.c_str()) == 0;
}

bool Relink(const std::string &path, const std::string &target) {
    const std::string temp = TempBeside(path);
    unlink(temp.c_str());
    return symlink(target.c_str(), temp.c_str()) == 0 && rename(temp.c_str(), path.c_str()) == 0;
}

bool Apply(const std::string &root, const std::string &manifest, const Entry &e) {
    const std::string path = root + "/" + e.path;
    switch (e.op) {
        case 'D':
            return mkdir(path.c_str(), e.mode) == 0 && chmod(path.c_str(), e.mode) == 0;
        case 'W':
            return RewriteAtomically(path, ReadAll(manifest + "/" + e.arg), e.mode);
        case 'L':
            return Relink(path, e.arg);
        case 'C':
            return chmod(path.c_str(), e.mode) == 0;
        case 'R':
            return unlink(path.c_str()) == 0;
        case 'X':
            return rmdir(path.c_str()) == 0;
        default:
            return false;
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: upgrade_floor DIR RUNS LINES MANIFEST\n");
        return 2;
    }
    const std::string root = argv[1];
    const int runs = std::atoi(argv[2]);
    const int lines = std::atoi(argv[3]);
    const std::string manifest = argv[4];
    std::vector<Entry> entries;
    if (!ReadList(manifest, &entries)) {
        std::fprintf(stderr, "upgrade_floor: bad manifest %s\n", manifest.c_str());
        return 1;
    }
    for (int run = 0; run < runs; ++run) {
        if (!floor_io::WriteProgress(root) || !floor_io::AppendUpdateLog(root)) {
            return 1;
        }
    }
    for (int n = 0; n < lines; ++n) {
        floor_io::LogLine(root, n);
    }
    for (const Entry &e : entries) {
        if (!Apply(root, manifest, e)) {
            std::fprintf(stderr, "upgrade_floor: %c %s failed\n", e.op, e.path.c_str());
            return 1;
        }
    }
    return 0;
}
