// Reads every key=value line of a file into a key hash.
#include <string>

#include "file/file_kv_internal.h"
#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

using qlib::kv::PairResult;
using qlib::kv::Scan;

// Comment lines, lines without '=' and lines with an empty key are skipped;
// a later line of a key replaces the earlier value. Returns the hash's entry
// count, or -1.
int QLIBCFileGetPair(const char *szFile, QLIBSZHASH **ppHash) {
    if (szFile == nullptr || ppHash == nullptr || *ppHash == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string path = platform::Resolve(szFile);
    qlib::kv::ListBlock scratch(QLIBCSzListAlloc(512));
    if (!scratch) {
        return -1;
    }
    const int code = qlib::kv::ScanLines(path, [&](qlib::LineReader &reader) {
        const bool failed = !qlib::kv::IsComment(reader.view()) &&
                            qlib::kv::StorePair(reader.data(), scratch.address(), ppHash) == PairResult::kFailed;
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
