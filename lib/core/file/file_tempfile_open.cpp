#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/path.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

// Creates a unique file from szTemplate ("...XXXXXX", mode 0600) and opens it
// for writing. The template receives the unique name; on a simulated appliance
// the file lies under its root, as every path does.
FILE *QLIBCFileTempfileOpen(char *szTemplate) {
    if (szTemplate == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    std::string path = platform::Resolve(szTemplate);
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        return nullptr;
    }
    FILE *fp = fdopen(fd, "w");
    if (fp == nullptr) {
        close(fd);
        unlink(path.c_str());
        QLIB_RAISE(QLIB_ERR_OPEN);
        return nullptr;
    }
    // The unique part is the template's last six characters.
    const size_t len = std::strlen(szTemplate);
    std::memcpy(szTemplate + len - 6, path.c_str() + path.size() - 6, 6);
    return fp;
}
