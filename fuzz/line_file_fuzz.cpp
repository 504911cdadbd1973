// Line files: the file is the input up to its first NUL byte, a pattern what
// follows; reading, finding, setting, adding and removing lines.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "qlib/file.h"
#include "qlib/list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string file;
    std::string pattern;
    fuzz::SplitAtNul(data, size, &file, &pattern);
    const std::string path =
        fuzz::WriteScratch("lines.conf", reinterpret_cast<const uint8_t *>(file.data()), file.size());

    QLIBSZLIST *lines = QLIBCSzListAlloc(512);
    if (lines != nullptr) {
        QLIBCFileReadLines(path.c_str(), &lines);
        QLIBCSzListFree(lines);
    }
    char line[64];
    for (const int flags : {0, static_cast<int>(QLIB_LINE_LAST), static_cast<int>(QLIB_LINE_PREFIX | QLIB_LINE_NOCASE),
                            static_cast<int>(QLIB_LINE_SUFFIX)}) {
        QLIBCFileGetLine(path.c_str(), pattern.c_str(), line, sizeof line, flags);
    }
    QLIBCFileSetLine(path.c_str(), pattern.c_str(), "replaced line", 0);
    QLIBCFileAddLine(path.c_str(), pattern.c_str(), "added line", QLIB_LINE_AFTER);
    QLIBCFileRemoveLine(path.c_str(), "added line");
    return 0;
}
