// Share lists of backup tasks: stored as the share names joined with ",";
// backed up as a folder list, "/" before every share and ":" between them.
#include <string>
#include <string_view>

#include "quil/backup.h"

namespace quil::backup {

namespace {
constexpr char kShareSeparator = ',';
constexpr std::string_view kFolderSeparator = ":";
constexpr std::string_view kFolderRoot = "/";
}  // namespace

ShareList SplitShares(std::string_view stored) {
    ShareList shares;
    if (stored.empty()) {
        return shares;
    }
    for (;;) {
        const size_t end = stored.find(kShareSeparator);
        shares.emplace_back(stored.substr(0, end));
        if (end == std::string_view::npos) {
            return shares;
        }
        stored.remove_prefix(end + 1);
    }
}

std::string JoinShares(const ShareList &shares) {
    std::string stored;
    for (const std::string &share : shares) {
        if (&share != &shares.front()) {
            stored += kShareSeparator;
        }
        stored += share;
    }
    return stored;
}

std::string FolderList(const ShareList &shares) {
    std::string folders;
    for (const std::string &share : shares) {
        if (!folders.empty()) {
            folders += kFolderSeparator;
        }
        folders += kFolderRoot;
        folders += share;
    }
    return folders;
}

}  // namespace quil::backup
