// PHP ini lines: the input is the extension list, then the user settings,
// separated by a NUL byte, then an extension name or directory. The
// extension is switched off and on, a few known ones too, and the name is
// added to and removed from open_basedir, as is a fixed directory.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quil/php.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<std::string> parts = fuzz::SplitParts(data, size, 3);
    fuzz::WriteRootFile(QUIL_PHP_EXTENSION_FILE, parts[0]);
    fuzz::WriteRootFile(QUIL_PHP_USER_SETTING_FILE, parts[1]);
    const std::string &name = parts[2];

    for (const char *extension : {name.c_str(), "gd.so", "mbstring.so"}) {
        QUILServicePhpExtension(extension, 0);
        QUILServicePhpExtension(extension, 1);
    }
    for (const char *dir : {name.c_str(), "/share/Web", "/tmp"}) {
        QUILServicePhpOpenBasedir(dir, 1);
        QUILServicePhpOpenBasedir(dir, 0);
    }
    std::string value;
    if (quil::php::ReadOpenBasedir("php_ini_fuzz", __LINE__, &value) == 1) {
        const quil::php::BasedirValue split = quil::php::SplitBasedir(value);
        quil::php::BasedirHasEntry(split.list, name);
        quil::php::BasedirWithoutEntry(split.list, name);
    }
    return 0;
}
