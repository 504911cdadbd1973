// PHP settings of the web server: the extension list
// "/usr/quil/etc/php/extension.ini" (one "extension = NAME" line per
// extension, switched off by a leading ";") and the user settings
// "/usr/quil/etc/php/user-setting.ini" (key-value lines "%s= %s\n"), whose
// "open_basedir" holds directories separated by ":", optionally followed by a
// ";" comment.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define QUIL_PHP_EXTENSION_FILE "/usr/quil/etc/php/extension.ini"
#define QUIL_PHP_USER_SETTING_FILE "/usr/quil/etc/php/user-setting.ini"
#define QUIL_PHP_OPEN_BASEDIR "open_basedir"
#define QUIL_PHP_USER_SETTING_FORMAT "%s= %s\n"
// The size of a setting value, terminator included.
#define QUIL_PHP_VALUE_SIZE 4096

// Switches the extension's line on (bEnable 1) or off (0). 0 or -1.
int QUILServicePhpExtension(const char *szExtension, int bEnable);

// Adds the directory at the front of the open_basedir list (bAdd 1) or
// removes it (0). 0, or -1 with the error record set.
int QUILServicePhpOpenBasedir(const char *szPath, int bAdd);

#ifdef __cplusplus
}

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quil::php {

// The list part of an open_basedir value (before its first ";") and the
// comment that follows it (from the ";" on, or empty).
struct BasedirValue {
    std::string list;
    std::string comment;
};
BasedirValue SplitBasedir(std::string_view value);

// Whether one ":"-separated entry of `list` is exactly `dir` (blanks around
// entries ignored).
bool BasedirHasEntry(std::string_view list, std::string_view dir);

// `list` without its first entry equal to `dir`, the others in their order.
std::string BasedirWithoutEntry(std::string_view list, std::string_view dir);

// Reads open_basedir from the user settings into `value`. Returns 1 when read,
// 0 when the key is absent, -1 when it cannot be read whole (the caller then
// leaves the file alone); the reader's failure line is logged for 0 and -1.
int ReadOpenBasedir(const char *szModule, int line, std::string *value);

// Writes open_basedir; -1 (0x0100) for a value that does not fit its buffer.
int WriteOpenBasedir(const std::string &value);

// Rewrites the extension file, each line (with its newline) replaced by what
// `edit` returns. Logs the module's failure lines; 0 or -1.
int RewriteExtensionFile(const std::function<std::string(std::string_view line)> &edit);

}  // namespace quil::php
#endif
