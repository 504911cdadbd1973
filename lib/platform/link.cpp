/*
 * Maps links between appliance paths and the host's real paths. MakeLink stores the target's
 * resolved real path, and ReadLink reads a link and takes the root off again through Unresolve.
 */
#include "platform/link.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/path.h"

namespace platform {

std::string Unresolve(std::string_view realPath) {
    const std::string root = Root();
    // With root "/tmp/sim": "/tmp/sim/etc" gives "/etc", "/tmp/sim" gives "/", and "/tmp/sim2/x"
    // stays as it is.
    if (root.empty() || !realPath.starts_with(root)) {
        return std::string(realPath);
    }
    const std::string_view rest = realPath.substr(root.size());
    if (rest.empty()) {
        return "/";
    }
    if (rest.front() != '/') {
        return std::string(realPath);  // a sibling such as DIR2/x, not inside DIR
    }
    return std::string(rest);
}

int ReadLink(std::string_view path, std::string *target) {
    const std::string real = Resolve(path);
    std::string buf(PATH_MAX, '\0');
    const ssize_t length = readlink(real.c_str(), buf.data(), buf.size());
    if (length < 0) {
        return -1;
    }
    // readlink truncates silently and adds no terminator. A length that fills the buffer may have
    // been cut, so it is refused.
    if (static_cast<size_t>(length) >= buf.size()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    buf.resize(static_cast<size_t>(length));
    *target = Unresolve(buf);
    return 0;
}

int MakeLink(std::string_view target, std::string_view path) {
    const std::string stored = Resolve(target);  // relative targets stay as they are
    return symlink(stored.c_str(), Resolve(path).c_str());
}

}  // namespace platform
