// Installs a service record file.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/path.h"
#include "qlib/base/raise.h"
#include "qlib/base/whole_file.h"
#include "quil/servconf.h"

namespace {

// Takes the text after the last slash. "a/b/" gives an empty name, which the caller rejects.
std::string BaseName(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The copy is crash-safe: a synced temporary file renamed into place.
int QUILServConfInstall(const char *szFile, int iFlags) {
    if (QLIB_BAD_ARG(szFile != nullptr, 0)) {
        return -1;
    }
    const std::string name = BaseName(szFile);
    // Rejecting empty, "." and ".." keeps the target a plain name directly inside the record
    // directory.
    if (QLIB_BAD_ARG(!name.empty() && name != "." && name != "..", 0)) {
        return -1;
    }
    std::string content;
    if (!qlib::ReadWholeFile(platform::Resolve(szFile), &content)) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    const std::string dir = platform::Resolve(QUIL_SERVICE_RECORD_DIR);
    const std::string target = dir + "/" + name;
    struct stat st {};
    // Without the overwrite flag, anything already at the target path is left alone and 0 is
    // returned. The source was still read first, so an unreadable source fails even in that case.
    if ((iFlags & QUIL_SERVCONF_OVERWRITE) == 0 && stat(target.c_str(), &st) == 0) {
        return 0;
    }
    std::error_code ignored;
    // Errors are ignored here. A directory that still does not exist shows up as a failure of the
    // replace below.
    std::filesystem::create_directories(dir, ignored);
    if (const int code = qlib::ReplaceWholeFile(target, content); code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    return 0;
}
