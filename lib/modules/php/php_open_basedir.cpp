// The open_basedir list of the PHP user settings: the directories outside the
// web root that PHP may open.
#include <string>

#include "qlib/base/raise.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/str.h"
#include "quil/php.h"
#include "quil/text.h"

namespace quil::php {

namespace {


// Calls `visit` with each entry of the list and its offset; stops when it
// returns true.
template <typename Visit>
bool ForEachEntry(std::string_view list, Visit visit) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string_view::npos) {
            end = list.size();
        }
        if (visit(list.substr(start, end - start), start, end)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

BasedirValue SplitBasedir(std::string_view value) {
    const size_t semicolon = value.find(';');
    if (semicolon == std::string_view::npos) {
        return {std::string(value), {}};
    }
    return {std::string(value.substr(0, semicolon)), std::string(value.substr(semicolon))};
}

bool BasedirHasEntry(std::string_view list, std::string_view dir) {
    return ForEachEntry(list, [dir](std::string_view entry, size_t, size_t) { return quil::TrimBlanks(entry) == dir; });
}

std::string BasedirWithoutEntry(std::string_view list, std::string_view dir) {
    std::string result(list);
    ForEachEntry(list, [&](std::string_view entry, size_t start, size_t end) {
        if (quil::TrimBlanks(entry) != dir) {
            return false;
        }
        // Take the entry with the separator after it, or before it for the
        // last entry.
        if (end < list.size()) {
            result.erase(start, end + 1 - start);
        } else if (start > 0) {
            result.erase(start - 1);
        } else {
            result.clear();
        }
        return true;
    });
    return result;
}

int ReadOpenBasedir(const char *szModule, int line, std::string *value) {
    std::string buf(QUIL_PHP_VALUE_SIZE, '\0');
    const int result = QLIBCFileGetKeyValue(QUIL_PHP_USER_SETTING_FILE, QUIL_PHP_OPEN_BASEDIR, buf.data(),
                                            QUIL_PHP_VALUE_SIZE, 0);
    if (result > 0) {
        buf.resize(static_cast<size_t>(result - 1));
        *value = std::move(buf);
        return 1;
    }
    platform::Log(LOG_ERR, "%s:%d QLIBCFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], quilerr=[0x%04X %s:%d]",
                  szModule, line, QUIL_PHP_USER_SETTING_FILE, QUIL_PHP_OPEN_BASEDIR, QLIBCErrGet(),
                  QLIBCErrGetFile(), QLIBCErrGetLine());
    return result == 0 ? 0 : -1;
}

int WriteOpenBasedir(const std::string &value) {
    if (value.size() >= QUIL_PHP_VALUE_SIZE) {
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return QLIBCFileSetKeyValue(QUIL_PHP_USER_SETTING_FILE, QUIL_PHP_OPEN_BASEDIR, value.c_str(),
                                QUIL_PHP_USER_SETTING_FORMAT) == 1
               ? 0
               : -1;
}

}  // namespace quil::php

namespace {

using quil::php::BasedirValue;

// The list with szPath added at its front (the comment is dropped, as an
// added directory ends the old list's text at its ";").
std::string Added(const std::string &value, std::string_view dir) {
    const std::string list(quil::TrimBlanks(quil::php::SplitBasedir(value).list));
    if (list.empty()) {
        return std::string(dir);
    }
    if (quil::php::BasedirHasEntry(list, dir)) {
        return value;
    }
    return std::string(dir) + ":" + list;
}

std::string Removed(const std::string &value, std::string_view dir) {
    const BasedirValue parts = quil::php::SplitBasedir(value);
    return quil::php::BasedirWithoutEntry(parts.list, dir) + parts.comment;
}

}  // namespace

// Returns 0 when the list holds (or no longer holds) the directory, -1 when
// the argument is missing (0x0D00), when the list cannot be read whole (it is
// then left as it is), or when the new list could not be written.
int QUILServicePhpOpenBasedir(const char *szPath, int bAdd) {
    if (szPath == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    std::string value;
    if (quil::php::ReadOpenBasedir(QLIB_MODULE, __LINE__, &value) < 0) {
        return -1;
    }
    const std::string updated = bAdd ? Added(value, szPath) : Removed(value, szPath);
    if (updated == value) {
        return 0;
    }
    if (quil::php::WriteOpenBasedir(updated) != 0) {
        platform::Log(LOG_ERR, "%s:%d Failed to set php configuration: [%s], quilerr=[0x%04X %s:%d]", QLIB_MODULE,
                      __LINE__, QUIL_PHP_OPEN_BASEDIR, QLIBCErrGet(), QLIBCErrGetFile(), QLIBCErrGetLine());
        return -1;
    }
    return 0;
}
