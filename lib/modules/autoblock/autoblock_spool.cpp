// The event spool of the auto-block module: what other services are asked
// to do, one line per request.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "autoblock/autoblock_internal.h"
#include "platform/path.h"
#include "qlib/base/fd_io.h"
#include "qlib/base/raii.h"
#include "qlib/error.h"

namespace quil::autoblock {

namespace {

// Creates the directories above `path` that are missing.
void MakeParents(const std::string &path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
}

}  // namespace

int SpoolAppend(const std::string &record) { return SpoolAppend(std::vector<std::string>{record}); }

int SpoolAppend(const std::vector<std::string> &records) {
    if (records.empty()) {
        return 0;
    }
    std::string lines;
    for (const std::string &record : records) {
        lines += record + "\n";
    }
    const std::string path = platform::Resolve(QUIL_EVENT_SPOOL);
    MakeParents(path);
    const qlib::UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) {
        return QLIB_ERR_OPEN;
    }
    if (!qlib::WriteAll(fd.get(), lines) || fsync(fd.get()) != 0) {
        return QLIB_ERR_WRITE;
    }
    return 0;
}

}  // namespace quil::autoblock
