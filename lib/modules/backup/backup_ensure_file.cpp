// Creates a missing backup task file.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "backup/backup_internal.h"
#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"

namespace quil::backup {

// Creates a missing task file, readable by its owner only: tasks hold
// passwords and keys.
bool EnsureFile(const char *file) {
    const std::string path = platform::Resolve(file);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        return true;
    }
    if (errno != ENOENT) {
        platform::Log(LOG_ERR, "%s:%d Failed to stat file [%s], errno=[%d/%m]", QLIB_MODULE, __LINE__, file, errno);
        QLIB_RAISE(QLIB_ERR_STAT);
        return false;
    }
    qlib::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
        platform::Log(LOG_ERR, "%s:%d Failed to open file [%s], errno=[%d/%m]", QLIB_MODULE, __LINE__, file, errno);
        QLIB_RAISE(QLIB_ERR_OPEN);
        return false;
    }
    return true;
}

bool BreaksLine(const char *text) { return std::strpbrk(text, "\r\n") != nullptr; }

}  // namespace quil::backup
