#include "sim/dev_keys.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "qlib/base/raii.h"
#include "sim/errors.h"
#include "sim/files.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

constexpr const char *kDirName = "dev-keys";
constexpr const char *kCaKey = "ca.key";
constexpr const char *kCaCert = "ca.pem";
constexpr const char *kSignerKey = "signer.key";
constexpr const char *kSignerCert = "signer.pem";
constexpr const char *kFiles[] = {kCaKey, kCaCert, kSignerKey, kSignerCert};

constexpr mode_t kPrivateBits = 077;
constexpr mode_t kKeyMode = 0600;
constexpr mode_t kCertMode = 0644;

constexpr const char *kValidDays = "3650";
constexpr const char *kCaSubject = "/O=simctl simulated appliance/CN=simctl development CA - not a release key";
constexpr const char *kSignerSubject =
    "/O=simctl simulated appliance/CN=simctl development signer - not a release key";
constexpr const char *kComment =
    "nsComment=Development CA of the simulated appliance (simctl), made on this machine: not a release key";

enum class Place { kMissing, kEmpty, kComplete };

bool IsRegularFile(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What lies at the CA's place. A directory that is there must be a real one
// (no link), this user's, closed to others, and hold every file.
Place Inspect(const std::string &dir) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return Place::kMissing;
        }
        ThrowErrno("cannot look at " + dir);
    }
    if (!S_ISDIR(st.st_mode)) {
        throw SimError(dir + " is not a directory; it is the place of the development CA (" +
                       std::string(kDevKeysEnv) + " moves it)");
    }
    if (IsMissingOrEmptyDir(dir)) {
        return Place::kEmpty;
    }
    if (st.st_uid != geteuid() || (st.st_mode & kPrivateBits) != 0) {
        throw SimError("the development CA in " + dir + " must be a directory of this user closed to others (0700)");
    }
    for (const char *name : kFiles) {
        if (!IsRegularFile(dir + "/" + name)) {
            throw SimError("incomplete development CA in " + dir + " (no " + name +
                           "): remove the directory to have a new one made");
        }
    }
    return Place::kComplete;
}

void RunOpenssl(const std::vector<std::string> &argv, const std::string &dir) {
    if (Run(argv) != 0) {
        throw SimError("openssl " + argv[1] + " failed while making the development CA in " + dir);
    }
}

void SetMode(const std::string &path, mode_t mode) {
    if (chmod(path.c_str(), mode) != 0) {
        ThrowErrno("cannot set the mode of " + path);
    }
}

// An ECDSA key on P-256: quick to make and small.
void MakeKey(const std::string &path, const std::string &dir) {
    RunOpenssl({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path}, dir);
    SetMode(path, kKeyMode);
}

// The self-signed CA certificate and the signer's, issued by it for
// signatures only.
void MakeCertificates(const std::string &dir) {
    const std::string caKey = dir + "/" + kCaKey;
    const std::string caCert = dir + "/" + kCaCert;
    const std::string signerCert = dir + "/" + kSignerCert;
    RunOpenssl({"openssl", "req", "-x509", "-new", "-key", caKey, "-out", caCert, "-days", kValidDays, "-subj",
                kCaSubject, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                "keyUsage=critical,keyCertSign,cRLSign", "-addext", kComment},
               dir);
    RunOpenssl({"openssl", "req", "-x509", "-new", "-key", dir + "/" + kSignerKey, "-CA", caCert, "-CAkey", caKey,
                "-out", signerCert, "-days", kValidDays, "-subj", kSignerSubject, "-addext",
                "basicConstraints=critical,CA:FALSE", "-addext", "keyUsage=critical,digitalSignature", "-addext",
                kComment},
               dir);
    SetMode(caCert, kCertMode);
    SetMode(signerCert, kCertMode);
}

// Puts a file's or directory's bytes on the disk.
void Sync(const std::string &path) {
    qlib::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd || fsync(fd.get()) != 0) {
        ThrowErrno("cannot sync " + path);
    }
}

void MakeKeysIn(const std::string &dir) {
    MakeKey(dir + "/" + kCaKey, dir);
    MakeKey(dir + "/" + kSignerKey, dir);
    MakeCertificates(dir);
    for (const char *name : kFiles) {
        Sync(dir + "/" + name);
    }
    Sync(dir);
}

// Builds the CA in a private directory beside `dir` and renames it into
// place. When another process got there first (the rename finds a directory
// that is not empty), its CA is the one to use and ours goes.
void Create(const std::string &dir) {
    const std::string parent = fs::path(dir).parent_path().string();
    MakeDirs(parent);
    std::string temp = dir + ".XXXXXX";
    if (mkdtemp(temp.data()) == nullptr) {
        ThrowErrno("cannot create a directory beside " + dir);
    }
    qlib::ScopeGuard removeTemp([&] {
        std::error_code ec;
        fs::remove_all(temp, ec);
    });
    MakeKeysIn(temp);
    if (std::rename(temp.c_str(), dir.c_str()) == 0) {
        removeTemp.Dismiss();
        Sync(parent);
        return;
    }
    if (errno != ENOTEMPTY && errno != EEXIST) {
        ThrowErrno("cannot put the development CA in place at " + dir);
    }
    if (Inspect(dir) != Place::kComplete) {
        throw SimError("the development CA in " + dir + " vanished while it was made");
    }
}

}  // namespace

std::string DevKeysDir() {
    const char *env = std::getenv(kDevKeysEnv);
    if (env == nullptr || *env == '\0') {
        return SelfDirectory() + "/" + kDirName;
    }
    // Not resolved through links: the place itself is what Inspect() checks.
    fs::path dir = fs::absolute(env).lexically_normal();
    if (!dir.has_filename()) {
        dir = dir.parent_path();
    }
    return dir.string();
}

DevKeys EnsureDevKeys() {
    const std::string dir = DevKeysDir();
    if (Inspect(dir) != Place::kComplete) {
        Create(dir);
    }
    return {dir, dir + "/" + kCaCert, {dir + "/" + kSignerKey, dir + "/" + kSignerCert, ""}};
}

}  // namespace sim
