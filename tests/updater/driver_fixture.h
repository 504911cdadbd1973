// A simulated appliance for the driver's tests: a fresh directory that the
// program takes for the appliance's root, with helpers to write its settings,
// kernel files and tools, and to read what the program reported.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "test_support/temp_dir.h"

namespace driver_test {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// Lines key="value", the format of the appliance's settings and VERSION files.
inline std::string KeyValues(std::initializer_list<std::pair<std::string, std::string>> pairs) {
    std::string text;
    for (const auto &[key, value] : pairs) {
        text += key + "=\"" + value + "\"\n";
    }
    return text;
}

inline int CountOf(const std::string &text, const std::string &what) {
    int count = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) {
        ++count;
    }
    return count;
}

class Appliance {
public:
    Appliance() : env_("UPDATER_ROOT", dir_.path()) {
        for (const char *dir : {"/tmp", "/var/log", "/etc", "/etc.defaults", "/proc/sys/kernel", "/dev"}) {
            std::filesystem::create_directories(Path(dir));
        }
    }

    const std::string &root() const { return dir_.path(); }
    // Where an appliance path lies on this machine.
    std::string Path(const std::string &appliancePath) const { return dir_.path() + appliancePath; }

    void Write(const std::string &appliancePath, const std::string &content) const {
        WriteFile(Path(appliancePath), content);
    }
    std::string Read(const std::string &appliancePath) const { return ReadFile(Path(appliancePath)); }
    bool Exists(const std::string &appliancePath) const {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(Path(appliancePath), ec));
    }
    void Remove(const std::string &appliancePath) const { std::filesystem::remove_all(Path(appliancePath)); }
    void MakeDir(const std::string &appliancePath) const { std::filesystem::create_directories(Path(appliancePath)); }

    // An executable shell script of the appliance (its own tools).
    void WriteScript(const std::string &appliancePath, const std::string &body) const {
        Write(appliancePath, "#!/bin/sh\n" + body);
        chmod(Path(appliancePath).c_str(), 0755);
    }

    // A regular file standing for a device, of the given size (sparse).
    void WriteDevice(const std::string &appliancePath, off_t size) const {
        Write(appliancePath, "");
        if (truncate(Path(appliancePath).c_str(), size) != 0) {
            throw std::runtime_error("truncate failed");
        }
    }

    // Whether the model supports RAID, as the appliance's key tool answers.
    void SetSupportRaid(bool raid) const { WriteScript("/bin/get_key_value", raid ? "echo yes\n" : "echo no\n"); }

    // The appliance's partition tool: for "-N<n>" it prints the line given for
    // partition n (nothing for others) and records its arguments, one call a
    // line, in /tmp/sfdisk.args.
    void SetPartitionTool(std::initializer_list<std::pair<int, std::string>> lines) const {
        std::string body = "echo \"$*\" >> '" + Path("/tmp/sfdisk.args") + "'\ncase \"$3\" in\n";
        for (const auto &[n, line] : lines) {
            body += "  -N" + std::to_string(n) + ") printf '%s\\n' '" + line + "' ;;\n";
        }
        body += "esac\n";
        WriteScript("/sbin/sfdisk", body);
    }

    void SetMounts(std::initializer_list<std::string> lines) const {
        std::string table;
        for (const std::string &line : lines) {
            table += line + "\n";
        }
        Write("/proc/mounts", table);
    }

    // The system log lines of the run, one "<priority>: <text>" per line.
    std::string Messages() const { return Read("/var/log/messages"); }
    bool Logged(const std::string &text) const { return Messages().find(text) != std::string::npos; }
    int CountLogged(const std::string &text) const { return CountOf(Messages(), text); }

    std::string Progress() const { return Read("/tmp/update.progress"); }
    std::string MessageFile() const { return Read("/tmp/update.message"); }
    std::string UpdateLog() const { return Read("/var/log/quilupdate.log"); }

private:
    TempDir dir_;
    ScopedEnv env_;
};

// Puts this test process into mount and IPC namespaces of its own, so that
// its mounts and its semaphores are nobody else's and vanish with it. Each
// call starts a fresh IPC namespace (no semaphore sets). False when the
// process may not (not root).
inline bool EnterPrivateNamespaces() {
    if (geteuid() != 0 || unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0) {
        return false;
    }
    return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A tmpfs of a chosen size mounted at a directory for the life of the object;
// empty, its free space is exactly its size.
class ScopedTmpfs {
public:
    ScopedTmpfs(const std::string &dir, long sizeKB) : dir_(dir) {
        std::filesystem::create_directories(dir);
        const std::string options = "size=" + std::to_string(sizeKB) + "k";
        mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ScopedTmpfs(const ScopedTmpfs &) = delete;
    ScopedTmpfs &operator=(const ScopedTmpfs &) = delete;
    ~ScopedTmpfs() {
        if (mounted_) {
            umount2(dir_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }

private:
    std::string dir_;
    bool mounted_ = false;
};

// Runs a command on this machine; true when it exited with status 0.
inline bool Run(const std::string &command) { return std::system(command.c_str()) == 0; }

// Whether images can be attached to loop devices here.
inline bool LoopDevicesAvailable() { return access("/dev/loop-control", R_OK | W_OK) == 0; }

// A file-system image of sizeKB kilobytes made by the real tools: ext2 (with
// the content of fromDir when given) or vfat.
inline bool MakeExt2Image(const std::string &image, long sizeKB, const std::string &fromDir = "") {
    const std::string content = fromDir.empty() ? "" : " -d '" + fromDir + "'";
    return Run("mkfs.ext2 -q -F" + content + " '" + image + "' " + std::to_string(sizeKB) + "k > /dev/null 2>&1");
}
inline bool MakeVfatImage(const std::string &image, long sizeKB) {
    return Run("mkfs.vfat -C '" + image + "' " + std::to_string(sizeKB) + " > /dev/null 2>&1");
}

// Changes the working directory for the life of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string &dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ScopedCwd(const ScopedCwd &) = delete;
    ScopedCwd &operator=(const ScopedCwd &) = delete;
    ~ScopedCwd() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }

private:
    std::filesystem::path old_;
};

}  // namespace driver_test
