// Reads a section of a section file into a key hash.
#include <string>

#include "file/file_kv_internal.h"
#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

using qlib::kv::PairResult;
using qlib::kv::Scan;

// Adds the key=value lines of the first section named szSection to *ppHash
// (lines without '=' or with an empty key are skipped; comments are not).
// Returns the hash's entry count, unchanged when the section is absent, or -1.
int QLIBCFileGetSection(const char *szFile, const char *szSection, QLIBSZHASH **ppHash) {
    if (szFile == nullptr || szSection == nullptr || ppHash == nullptr || *ppHash == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string path = platform::Resolve(szFile);
    qlib::kv::ListBlock scratch(QLIBCSzListAlloc(512));
    if (!scratch) {
        return -1;
    }
    // Skips to the first header naming the section, then stores the body
    // lines up to the next line that opens a section.
    bool inside = false;
    const int code = qlib::kv::ScanLines(path, [&](qlib::LineReader &reader) {
        if (!inside) {
            inside = QLIBCFileMatchSection(reader.data(), static_cast<int>(reader.size()), szSection) == 1;
            return Scan::kNext;
        }
        if (qlib::kv::StartsWithBracket(reader.view())) {
            return Scan::kStop;
        }
        const bool failed = qlib::kv::StorePair(reader.data(), scratch.address(), ppHash) == PairResult::kFailed;
        return failed ? Scan::kFailed : Scan::kNext;
    });
    if (code != 0) {
        if (code != qlib::kv::kVisitorFailed) {
            QLIB_RAISE(code);
        }
        return -1;
    }
    return (*ppHash)->nItem;
}
