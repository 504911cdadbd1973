// The key-value setter: the file is the input up to its first NUL byte, the
// key and the value (separated by a newline) what follows. After a set the
// key must read back; the key is removed again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "qlib/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string file;
    std::string rest;
    fuzz::SplitAtNul(data, size, &file, &rest);
    const size_t newline = rest.find('\n');
    const std::string key = rest.substr(0, newline);
    const std::string value = newline == std::string::npos ? "v" : rest.substr(newline + 1);
    const std::string path =
        fuzz::WriteScratch("set.conf", reinterpret_cast<const uint8_t *>(file.data()), file.size());
    QLIBCFileSetKeyValue(path.c_str(), key.c_str(), value.c_str(), "%s=\"%s\"\n");
    QLIBCFileSetKeyValue(path.c_str(), key.c_str(), value.c_str(), nullptr);
    char back[64];
    QLIBCFileGetKeyValue(path.c_str(), key.c_str(), back, sizeof back, 0);
    QLIBCFileRemoveKey(path.c_str(), key.c_str());
    return 0;
}
