#include "updater/upgrade/network_settings.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "qlib/base/blocks.h"
#include "qlib/base/whole_file.h"
#include "platform/path.h"
#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/hash.h"
#include "updater/common/log.h"

namespace network_steps {

namespace {

constexpr unsigned kSettingsExclusive = QLIB_LOCK_QUILINFO | QLIB_LOCK_EX | QLIB_LOCK_NB;
constexpr int kLockSeconds = 5;

}  // namespace

std::optional<std::string> InfoKey(const char *key, int size, bool *failed) {
    std::vector<char> value(static_cast<size_t>(size), '\0');
    const int got = QLIBCFileGetKeyValue(QLIB_INFO_FILE, key, value.data(), size, 0);
    if (failed != nullptr) {
        *failed = got < 0;
    }
    if (got <= 0) {
        return std::nullopt;
    }
    return std::string(value.data());
}

int RemoveInfoKey(const char *key) {
    if (QLIBCFileLock(kSettingsExclusive, kLockSeconds) != 0) {
        return -1;
    }
    const int removed = QLIBCFileRemoveKey(QLIB_INFO_FILE, key);
    const int released = QLIBCFileUnlock(QLIB_LOCK_QUILINFO);
    return removed >= 0 && released == 0 ? 0 : -1;
}

int RemoveInfoKeys(const std::vector<const char *> &keys) {
    qlib::HashBlock remove(QLIBCSzHashAlloc(64));
    qlib::HashBlock none(QLIBCSzHashAlloc(1));
    if (!remove || !none || QLIBCFileLock(kSettingsExclusive, kLockSeconds) != 0) {
        return -1;
    }
    int result = 0;
    for (const char *key : keys) {
        const int needed = QLIBCFileGetKeyValue(QLIB_INFO_FILE, key, nullptr, 0, 0);
        if (needed < 0 && QLIBCErrGet() != QLIB_ERR_NOT_FOUND) {
            result = -1;
        } else if (needed > 0 && QLIBCSzHashSetValue(remove.address(), key, "") < 0) {
            result = -1;
        }
    }
    if (result == 0 && remove->nItem > 0 &&
        QLIBCFileSetKeys(QLIB_INFO_FILE, none.get(), remove.get(), nullptr) < 0) {
        result = -1;
    }
    return QLIBCFileUnlock(QLIB_LOCK_QUILINFO) == 0 ? result : -1;
}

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
        content = old + (old.empty() || old.ends_with('\n') ? "" : "\n") + wanted;
    }
    if (content == old) {
        return 0;
    }
    return qlib::ReplaceWholeFile(real, content) == 0 ? 0 : -1;
}

}  // namespace network_steps
