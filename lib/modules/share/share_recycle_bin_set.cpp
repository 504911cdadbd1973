// The recycle bin of a share: Samba's "recycle" module in the share's
// "vfs objects" of "/usr/quil/etc/smb.conf", with deleted files kept in the
// share's "#recycle" directory.
#include <sstream>
#include <string>
#include <vector>

#include "internal/raise.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "quil/share.h"

namespace {

constexpr const char *kVfsObjects = "vfs objects";
constexpr const char *kSectionFormat = "\t%s = %s\n";

std::vector<std::string> Words(const std::string &text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

std::string Joined(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

}  // namespace

int QUILShareRecycleBinSet(const char *szShare, int bEnable) {
    if (QLIB_BAD_ARG(szShare != nullptr && szShare[0] != '\0', 0)) {
        return -1;
    }
    char value[1024] = {};
    if (QLIBCFileGetSectionValue(QUIL_SMB_CONF, szShare, kVfsObjects, value, sizeof value) != 0 &&
        QLIBCErrGet() != QLIB_ERR_NOT_FOUND) {
        return -1;  // no such share (QLIB_ERR_SECTION_EMPTY) or no settings file
    }
    std::vector<std::string> modules = Words(value);
    const bool enabled = std::erase(modules, "recycle") > 0;
    if (enabled == (bEnable != 0)) {
        return 0;
    }
    if (bEnable) {
        modules.push_back("recycle");
    }
    if (QLIBCFileSetSectionValue(QUIL_SMB_CONF, szShare, kVfsObjects, Joined(modules).c_str(), kSectionFormat) !=
        0) {
        return -1;
    }
    if (bEnable &&
        QLIBCFileSetSectionValue(QUIL_SMB_CONF, szShare, "recycle:repository", "#recycle", kSectionFormat) != 0) {
        return -1;
    }
    return 0;
}
