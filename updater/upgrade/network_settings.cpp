/*
 * Builds the error-record text that the network steps log, and puts one line into a file. PutLine
 * reads the whole file, with a missing file read as empty, works out the new content, and writes
 * the file only when that content differs from what was read.
 */
#include "updater/upgrade/network_settings.h"

#include <cerrno>
#include <cstdio>

#include "platform/path.h"
#include "qlib/base/whole_file.h"
#include "qlib/error.h"
#include "updater/common/log.h"

namespace network_steps {

std::string ErrorText() {
    char text[128];
    const char *file = QLIBCErrGetFile();
    std::snprintf(text, sizeof text, "[0x%04X %s:%d]", QLIBCErrGet(), file != nullptr ? file : "",
                  QLIBCErrGetLine());
    return text;
}

int PutLine(const char *path, std::string_view line, bool replaceAll) {
    const std::string real = platform::Resolve(path);
    std::string old;
    if (!qlib::ReadWholeFile(real, &old) && errno != ENOENT) {
        UPDT_LOG(LOG_ERR, "read [%s] failed: it %s", path, qlib::OpenFailureText(errno).c_str());
        return -1;
    }
    const std::string wanted = std::string(line) + "\n";
    std::string content;
    if (replaceAll) {
        content = wanted;
    } else if (old.starts_with(wanted) || old.find("\n" + wanted) != std::string::npos) {
        content = old;
    } else {
        // A file without a final newline gets one first, so "a" becomes "a\nb\n".
        content = old + (old.empty() || old.ends_with('\n') ? "" : "\n") + wanted;
    }
    if (content == old) {
        return 0;
    }
    return qlib::ReplaceWholeFile(real, content) == 0 ? 0 : -1;
}

}  // namespace network_steps
