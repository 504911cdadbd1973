// Section files: the file is the input up to its first NUL byte, a section
// name and a key (separated by a newline) what follows.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "qlib/file.h"
#include "qlib/hash.h"
#include "qlib/list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string file;
    std::string rest;
    fuzz::SplitAtNul(data, size, &file, &rest);
    const size_t newline = rest.find('\n');
    // With nothing after the NUL the section is "global"; otherwise it is the text before the
    // first newline, so "net\nip" gives section "net".
    const std::string section = rest.empty() ? "global" : rest.substr(0, newline);
    // Without a newline the key is "key", so "net" gives key "key"; with one it is everything
    // after it, so "net\n" gives an empty key.
    const std::string key = newline == std::string::npos ? "key" : rest.substr(newline + 1);
    const std::string path =
        fuzz::WriteScratch("sections.conf", reinterpret_cast<const uint8_t *>(file.data()), file.size());

    QLIBSZLIST *names = QLIBCSzListAlloc(512);
    if (names != nullptr) {
        QLIBCFileEnumSection(path.c_str(), &names);
        QLIBCSzListFree(names);
    }
    QLIBSZHASH *values = QLIBCSzHashAlloc(512);
    if (values != nullptr) {
        QLIBCFileGetSection(path.c_str(), section.c_str(), &values);
        QLIBCSzHashFree(values);
    }
    char value[32];
    QLIBCFileGetSectionValue(path.c_str(), section.c_str(), key.c_str(), value, sizeof value);
    QLIBCFileSetSectionValue(path.c_str(), section.c_str(), key.c_str(), "fuzzed", nullptr);
    // This second read runs on the file as the set just left it, so it goes through the value
    // written as "fuzzed".
    QLIBCFileGetSectionValue(path.c_str(), section.c_str(), key.c_str(), value, sizeof value);
    // The section is removed last, after both reads and the set.
    QLIBCFileRemoveSection(path.c_str(), section.c_str());
    return 0;
}
