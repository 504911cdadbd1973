// Reads every key=value line of a file into a key hash.
#include <string>

#include "file/file_kv_internal.h"
#include "internal/line_reader.h"
#include "internal/raise.h"
#include "platform/path.h"
#include "qlib/file.h"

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
    const qlib::UniqueFile in = qlib::kv::OpenForReading(path);
    if (!in) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    qlib::LineReader reader(in.get());
    while (reader.Next()) {
        if (!qlib::kv::IsComment(reader.view()) &&
            qlib::kv::StorePair(reader.data(), scratch.address(), ppHash) == qlib::kv::PairResult::kFailed) {
            return -1;
        }
    }
    if (reader.Failed()) {
        QLIB_RAISE(QLIB_ERR_READ);
        return -1;
    }
    return (*ppHash)->nItem;
}
