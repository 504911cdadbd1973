// The extension list of PHP: one "extension = NAME" line per extension, a
// leading ";" switches it off.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/base/regular_file.h"
#include "qlib/base/rewrite.h"
#include "qlib/error.h"
#include "qlib/list.h"
#include "qlib/str.h"
#include "quil/php.h"

namespace quil::php {

int RewriteExtensionFile(const std::function<std::string(std::string_view line)> &edit) {
    const std::string path = platform::Resolve(QUIL_PHP_EXTENSION_FILE);
    qlib::UniqueFile in(qlib::OpenRegularFile(path, "r"));
    if (!in) {
        platform::Log(LOG_ERR, "%s:%d open %s failed (%s)", QLIB_MODULE, __LINE__, QUIL_PHP_EXTENSION_FILE,
                      strerror(errno));
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    qlib::FileRewrite rewrite;
    if (const int error = rewrite.Begin(path); error != 0) {
        platform::Log(LOG_ERR, "%s:%d mkstemp %s failed (%s)", QLIB_MODULE, __LINE__, QUIL_PHP_EXTENSION_FILE ".XXXXXX",
                      strerror(errno));
        QLIB_RAISE(error);
        return -1;
    }
    qlib::LineReader reader(in.get());
    while (reader.Next()) {
        const std::string line = edit(reader.view());
        if (std::fwrite(line.data(), 1, line.size(), rewrite.out()) != line.size()) {
            platform::Log(LOG_ERR, "%s:%d write file fail! (%s)", QLIB_MODULE, __LINE__, strerror(errno));
            QLIB_RAISE(QLIB_ERR_WRITE);
            return -1;
        }
    }
    if (reader.Failed()) {
        platform::Log(LOG_ERR, "%s:%d parse error! (%s)", QLIB_MODULE, __LINE__, reader.FailureText().c_str());
        QLIB_RAISE(QLIB_ERR_READ);
        return -1;
    }
    if (const int error = rewrite.Commit(); error != 0) {
        platform::Log(LOG_ERR, "%s:%d rename error! (%s)", QLIB_MODULE, __LINE__, strerror(errno));
        QLIB_RAISE(error);
        return -1;
    }
    return 0;
}

}  // namespace quil::php

namespace {

// Whether the line is the extension's own line, switched on or off: its key
// (a leading ";" taken as a blank) is "extension" and its value the name.
bool IsExtensionLine(std::string_view line, const char *szExtension) {
    const std::string text(line);
    QLIBSZLIST *pair = QLIBCSzListAlloc(256);
    if (pair == nullptr) {
        return false;
    }
    const int split = QLIBCStrSepPair(text.c_str(), &pair);
    const qlib::MallocPtr<QLIBSZLIST> hold(pair);
    if (split != 0 || pair->nItem < 2) {
        return false;
    }
    std::string key = QLIBCSzListGet(pair, 0);
    if (key.starts_with(';')) {
        key[0] = ' ';
        QLIBCStrTrimSpace(key.data(), nullptr);
        key.resize(std::strlen(key.c_str()));
    }
    return key == "extension" && std::strcmp(QLIBCSzListGet(pair, 1), szExtension) == 0;
}

}  // namespace

// Rewrites the extension file with the extension's line switched. Lines that
// merely mention the name (another extension whose name contains it, a
// comment) are kept as they are. 0, or -1 with the error record set.
int QUILServicePhpExtension(const char *szExtension, int bEnable) {
    if (szExtension == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string switched = std::string(bEnable ? "" : ";") + "extension = " + szExtension + "\n";
    return quil::php::RewriteExtensionFile([&](std::string_view line) {
        if (line.find(szExtension) == std::string_view::npos || !IsExtensionLine(line, szExtension)) {
            return std::string(line);
        }
        return switched;
    });
}
