/*
 * Maps appliance paths onto a simulated root taken from UPDATER_ROOT. Root trims the variable's
 * trailing slashes. Resolve prefixes it onto absolute paths not already inside it. Program runs
 * the resolved copy only when it is an executable regular file. ShellQuote makes one single-quoted
 * shell word.
 */
#include "platform/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

namespace {

// Matches whole path components: root "/sim" contains "/sim" and "/sim/dev" but not "/simx".
bool LiesInside(std::string_view path, std::string_view root) {
    if (!path.starts_with(root)) {
        return false;
    }
    return path.size() == root.size() || path[root.size()] == '/';
}

bool IsExecutableFile(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string Root() {
    const char *root = std::getenv("UPDATER_ROOT");
    if (root == nullptr) {
        return {};
    }
    std::string_view dir(root);
    // Keeps at least one character, so "/" stays "/" while "/tmp/app//" becomes "/tmp/app".
    while (dir.size() > 1 && dir.back() == '/') {
        dir.remove_suffix(1);
    }
    return std::string(dir);
}

std::string Resolve(std::string_view path) {
    const std::string root = Root();
    if (root.empty() || path.empty() || path.front() != '/' || LiesInside(path, root)) {
        return std::string(path);
    }
    return root + std::string(path);
}

std::string Program(std::string_view path) {
    const std::string resolved = Resolve(path);
    if (resolved != path && IsExecutableFile(resolved)) {
        return resolved;
    }
    return std::string(path);
}

std::string ShellQuote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Closes the quote, adds an escaped quote and reopens: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

}  // namespace platform
