// What an upgrade changed in an appliance, found by comparing the tree before
// and after it, written as the manifest that upgrade_floor carries out (see
// there for its format), and checked again on later runs.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"

namespace bench {

// Not part of what an upgrade changes: the logs (the floor writes the log
// lines itself), the updater's progress and lock files, the locks of the
// library, the devices (flash, system device) and the simulator's own state
// and the records its stand-in programs keep.
inline bool IsOutsideUpgrade(std::string_view relative) {
    for (std::string_view skipped : {"var/log", "tmp/update.progress", "tmp/update.lock", "tmp/lock", "dev", "sim"}) {
        if (relative == skipped || (relative.starts_with(skipped) && relative[skipped.size()] == '/')) {
            return true;
        }
    }
    return false;
}

struct TreeNode {
    char type = 0;     // 'f' file, 'd' directory, 'l' symbolic link
    mode_t mode = 0;   // permission bits
    std::string data;  // a file's content, a link's target
};

using Tree = std::map<std::string, TreeNode>;

inline Tree ReadTree(const std::string &root) {
    namespace fs = std::filesystem;
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = it->path().string().substr(root.size() + 1);
        if (IsOutsideUpgrade(relative)) {
            if (it->is_directory() && !it->is_symlink()) {
                it.disable_recursion_pending();
            }
            continue;
        }
        struct stat st {};
        if (lstat(it->path().c_str(), &st) != 0) {
            throw std::runtime_error("cannot stat " + it->path().string());
        }
        TreeNode node;
        node.mode = st.st_mode & 07777;
        if (S_ISLNK(st.st_mode)) {
            node.type = 'l';
            node.data = fs::read_symlink(it->path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            node.type = 'd';
        } else if (S_ISREG(st.st_mode)) {
            node.type = 'f';
            node.data = ReadFile(it->path().string());
        } else {
            continue;
        }
        tree.emplace(relative, std::move(node));
    }
    return tree;
}

struct ManifestEntry {
    char op = 0;
    mode_t mode = 0;
    std::string path;
    std::string data;  // W: the new content; L: the new target
};

// The entries in the order upgrade_floor carries them out: new directories
// (parents first), files and links made or changed, mode changes, removed
// files, removed directories (deepest first).
inline std::vector<ManifestEntry> CompareTrees(const Tree &before, const Tree &after) {
    std::vector<ManifestEntry> dirs, writes, removes, rmdirs;
    for (const auto &[path, node] : after) {
        const auto old = before.find(path);
        // A file that replaced a link, or the other way round, is renamed
        // over it like any other; a directory that changed its type is not
        // something the floor knows to do.
        if (old != before.end() && old->second.type != node.type && (old->second.type == 'd' || node.type == 'd')) {
            throw std::runtime_error("the upgrade changed the type of " + path);
        }
        const bool is_new = old == before.end() || old->second.type != node.type;
        if (node.type == 'd') {
            if (is_new) {
                dirs.push_back({'D', node.mode, path, ""});
            } else if (old->second.mode != node.mode) {
                writes.push_back({'C', node.mode, path, ""});
            }
        } else if (is_new || old->second.data != node.data) {
            writes.push_back({node.type == 'f' ? 'W' : 'L', node.mode, path, node.data});
        } else if (node.type == 'f' && old->second.mode != node.mode) {
            writes.push_back({'C', node.mode, path, ""});
        }
    }
    for (auto it = before.rbegin(); it != before.rend(); ++it) {
        if (after.count(it->first) == 0) {
            (it->second.type == 'd' ? rmdirs : removes).push_back({it->second.type == 'd' ? 'X' : 'R', 0, it->first, ""});
        }
    }
    std::vector<ManifestEntry> all = dirs;
    for (const auto *part : {&writes, &removes, &rmdirs}) {
        all.insert(all.end(), part->begin(), part->end());
    }
    return all;
}

// MANIFEST/list and one content file per written file.
inline void WriteManifest(const std::string &dir, const std::vector<ManifestEntry> &entries) {
    std::filesystem::create_directories(dir);
    std::ofstream list(dir + "/list");
    int files = 0;
    for (const ManifestEntry &e : entries) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(e.mode));
        list << e.op << '\t' << (e.op == 'D' || e.op == 'W' || e.op == 'C' ? mode : "-") << '\t' << e.path;
        if (e.op == 'W') {
            const std::string name = std::to_string(files++);
            WriteFile(dir + "/" + name, e.data);
            list << '\t' << name;
        } else if (e.op == 'L') {
            list << '\t' << e.data;
        }
        list << '\n';
    }
    if (!list.flush()) {
        throw std::runtime_error("cannot write the manifest in " + dir);
    }
}

// Did a run on `root` do what the manifest says: every file written exists
// and differs from what it was (`before`), every link and directory made is
// there, every mode changed is the new one, every file and directory removed
// is gone. An empty string when so, else what is wrong.
inline std::string MissingWork(const std::string &root, const Tree &before, const std::vector<ManifestEntry> &entries) {
    for (const ManifestEntry &e : entries) {
        const std::string path = root + "/" + e.path;
        struct stat st {};
        const bool exists = lstat(path.c_str(), &st) == 0;
        bool done = false;
        switch (e.op) {
            case 'D':
                done = exists && S_ISDIR(st.st_mode);
                break;
            case 'W': {
                const auto old = before.find(e.path);
                done = exists && S_ISREG(st.st_mode) && (old == before.end() || ReadFile(path) != old->second.data);
                break;
            }
            case 'L':
                done = exists && S_ISLNK(st.st_mode);
                break;
            case 'C':
                done = exists && (st.st_mode & 07777) == e.mode;
                break;
            default:  // R, X
                done = !exists;
        }
        if (!done) {
            return std::string(1, e.op) + " " + e.path;
        }
    }
    return "";
}

}  // namespace bench
