// A fresh directory for one test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace test_support {

// Not copyable, so exactly one object removes each directory.
class TempDir {
public:
    TempDir() : TempDir("qlibtest", std::filesystem::temp_directory_path()) {}
    // A directory "<prefix>.XXXXXX" under `parent`.
    TempDir(const std::string &prefix, const std::filesystem::path &parent) {
        // mkdtemp rewrites the trailing XXXXXX in place, for example /tmp/qlibtest.XXXXXX becomes
        // /tmp/qlibtest.a1B2c3, so it needs the writable buffer of templ.
        std::string templ = (parent / (prefix + ".XXXXXX")).string();
        if (mkdtemp(templ.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed for " + templ);
        }
        path_ = templ;
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    // The error_code form keeps the destructor from throwing; a failed removal leaves the
    // directory behind.
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

    const std::string &path() const { return path_; }
    std::string Path(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A file that cannot be opened reads as an empty string.
inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Returns whether the whole content was written.
inline bool WriteFile(const std::string &path, const std::string &content) {
    // Missing parent directories are made first, and an existing file is truncated.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out.flush());
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Only the pointer name_ is kept, so the name must outlive the object; the destructor restores
    // the earlier value or unsets the variable.
    ScopedEnv(const char *name, const std::string &value) : name_(name) {
        if (const char *old = std::getenv(name)) {
            old_ = old;
            had_old_ = true;
        }
        setenv(name, value.c_str(), 1);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;
    ~ScopedEnv() {
        if (had_old_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char *name_;
    std::string old_;
    bool had_old_ = false;
};

}  // namespace test_support
