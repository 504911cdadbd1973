/*
 * Finds every mount point at or below a directory in /proc/self/mounts and detaches each,
 * reporting one line per mount point. MountPointsBelow decodes the octal escapes in the mount
 * point field, then sorts by path length, longest first, so nested mounts go before their parents.
 * UnmountAll resolves the directory to an absolute path and throws at the first unmount that
 * fails.
 */
#include "sim/unmount.h"

#include <sys/mount.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "sim/errors.h"
#include "sim/files.h"

namespace sim {

namespace {

// Mount points in the mount table escape blanks and a few others as \ooo.
std::string Unescape(const std::string &field) {
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash followed by three octal digits becomes one byte, so "\040" becomes a blank;
        // any other character is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string octal = field.substr(i + 1, 3);
            if (octal.find_first_not_of("01234567") == std::string::npos) {
                text += static_cast<char>(std::stoi(octal, nullptr, 8));
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return text;
}

std::vector<std::string> MountPointsBelow(const std::string &dir) {
    std::ifstream table("/proc/self/mounts");
    std::vector<std::string> points;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string source;
        std::string point;
        fields >> source >> point;
        point = Unescape(point);
        // Requiring dir itself or dir plus "/" as a prefix keeps a sibling such as /a/bc from
        // matching /a/b.
        if (point == dir || point.starts_with(dir + "/")) {
            points.push_back(point);
        }
    }
    // A mount point below another always has the longer path, so sorting longest first unmounts
    // children before parents.
    std::sort(points.begin(), points.end(), [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    return points;
}

}  // namespace

std::string UnmountAll(const std::string &given) {
    const std::string dir = AbsolutePath(given);
    std::string report;
    for (const std::string &point : MountPointsBelow(dir)) {
        // MNT_DETACH detaches the mount even while it is busy; the actual cleanup happens once it
        // is no longer in use.
        if (umount2(point.c_str(), MNT_DETACH) != 0) {
            ThrowErrno("cannot unmount " + point);
        }
        report += "unmounted " + point + "\n";
    }
    // When nothing matched, a single line says so, so the output is never empty.
    return report.empty() ? "nothing mounted in " + dir + "\n" : report;
}

}  // namespace sim
