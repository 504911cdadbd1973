// Upgrade steps of the web server's own files: the intermediate certificate
// moved to the SSL directory, the alternative-port sites told to inherit the
// main server's rewrite rules. Files are copied and rewritten crash-safely;
// no shell is needed for either.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/base/whole_file.h"
#include "updater/common/log.h"
#include "updater/upgrade/services.h"
#include "updater/upgrade/services_internal.h"

namespace {

constexpr const char *kOldCaCert = "/usr/quil/apache/conf/server-ca.crt";
constexpr const char *kInterCertDir = "/usr/quil/etc/ssl/ssl.intercrt";
constexpr const char *kSiteDirs[] = {"/usr/quil/etc/sites-available", "/usr/quil/etc/sites-enabled"};
constexpr std::string_view kEngineOn = "RewriteEngine on";
constexpr std::string_view kInherit = "\nRewriteOptions Inherit";

bool IsRegularFile(const std::string &path) {
    struct stat st {};
    return stat(platform::Resolve(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int UpdateMoveServerCACert() {
    if (!IsRegularFile(kOldCaCert)) {
        return 0;
    }
    std::error_code error;
    std::filesystem::create_directories(platform::Resolve(kInterCertDir), error);
    if (error) {
        errno = error.value();
        UPDT_LOG(LOG_ERR, "%s failed.(errno:%d/%m)", "/bin/mkdir -p /usr/quil/etc/ssl/ssl.intercrt", errno);
        return -1;
    }
    const std::string target = std::string(kInterCertDir) + "/server-ca.crt";
    if (services::CopyFileSafely(kOldCaCert, target) != 0) {
        UPDT_LOG(LOG_ERR, "%s failed.(errno:%d/%m)",
                 "/bin/cp /usr/quil/apache/conf/server-ca.crt '/usr/quil/etc/ssl/ssl.intercrt/server-ca.crt'", errno);
        return -1;
    }
    services::RemoveFile(kOldCaCert);
    return 0;
}

namespace {

// Every "RewriteEngine on" followed by a "RewriteOptions Inherit" line; an
// occurrence that already has it is left as it is, so a second run adds none.
std::string WithInherit(const std::string &content) {
    std::string result;
    size_t copied = 0;
    size_t at = content.find(kEngineOn);
    while (at != std::string::npos) {
        const size_t end = at + kEngineOn.size();
        result.append(content, copied, end - copied);
        copied = end;
        if (content.compare(end, kInherit.size(), kInherit) != 0) {
            result += kInherit;
        }
        at = content.find(kEngineOn, end);
    }
    result.append(content, copied, std::string::npos);
    return result;
}

// Rewrites one site file when it needs the line. 0 or -1.
int AddInherit(const std::string &path) {
    std::string content;
    if (!qlib::ReadWholeFile(path, &content)) {
        return -1;
    }
    const std::string updated = WithInherit(content);
    if (updated == content) {
        return 0;
    }
    return qlib::ReplaceWholeFile(path, updated, qlib::FileRewrite::Missing::kFail) == 0 ? 0 : -1;
}

// Walks a tree as find does (links not followed) and treats its regular
// files named "*.alt_port*". Returns the number of failures.
int AddInheritBelow(const std::string &dir) {
    const std::unique_ptr<DIR, int (*)(DIR *)> stream(opendir(dir.c_str()), closedir);
    if (!stream) {
        return errno == ENOENT ? 0 : 1;
    }
    int failures = 0;
    while (const dirent *entry = readdir(stream.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = dir + "/" + entry->d_name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            ++failures;
        } else if (S_ISDIR(st.st_mode)) {
            failures += AddInheritBelow(path);
        } else if (S_ISREG(st.st_mode) && fnmatch("*.alt_port*", entry->d_name, 0) == 0 && AddInherit(path) != 0) {
            ++failures;
        }
    }
    return failures;
}

}  // namespace

int UpdateApacheAltPortConf() {
    bool any = false;
    for (const char *dir : kSiteDirs) {
        any = any || access(platform::Resolve(dir).c_str(), F_OK) == 0;
    }
    if (!any) {
        return 0;
    }
    int failures = 0;
    for (const char *dir : kSiteDirs) {
        failures += AddInheritBelow(platform::Resolve(dir));
    }
    if (failures != 0) {
        UPDT_LOG(LOG_ERR, "Fail to UpdateApacheAltPortConf");
        return -1;
    }
    return 0;
}
