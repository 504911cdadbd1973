// PHP ini lines: the input is the extension list, then the user settings,
// separated by a NUL byte, then an extension name or directory. The
// extension is switched off and on, a few known ones too, and the name is
// added to and removed from open_basedir, as are fixed directories; a fixed
// directory just added must be listed (the harness aborts otherwise).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quil/php.h"

namespace {

// Whether open_basedir lists the directory.
bool Listed(const std::string &dir) {
    std::string value;
    if (quil::php::ReadOpenBasedir("php_ini_fuzz", __LINE__, &value) != 1) {
        return false;
    }
    const quil::php::BasedirValue split = quil::php::SplitBasedir(value);
    quil::php::BasedirWithoutEntry(split.list, dir);
    return quil::php::BasedirHasEntry(split.list, dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<std::string> parts = fuzz::SplitParts(data, size, 3);
    fuzz::WriteRootFile(QUIL_PHP_EXTENSION_FILE, parts[0]);
    fuzz::WriteRootFile(QUIL_PHP_USER_SETTING_FILE, parts[1]);
    const std::string &name = parts[2];

    for (const char *extension : {name.c_str(), "gd.so", "mbstring.so"}) {
        QUILServicePhpExtension(extension, 0);
        QUILServicePhpExtension(extension, 1);
    }
    QUILServicePhpOpenBasedir(name.c_str(), 1);
    QUILServicePhpOpenBasedir(name.c_str(), 0);
    for (const char *dir : {"/share/Web", "/tmp"}) {
        if (QUILServicePhpOpenBasedir(dir, 1) == 0 && !Listed(dir)) {
            std::fprintf(stderr, "added directory [%s] is not in open_basedir\n", dir);
            std::abort();
        }
        QUILServicePhpOpenBasedir(dir, 0);
    }
    Listed(name);
    return 0;
}
