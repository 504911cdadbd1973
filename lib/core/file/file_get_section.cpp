// Reads a section of a section file into a key hash.
#include <string>

#include "file/file_kv_internal.h"
#include "internal/line_reader.h"
#include "internal/raise.h"
#include "platform/path.h"
#include "qlib/file.h"

namespace {

using qlib::kv::PairResult;

// Skips to the first header naming the section. False when there is none.
bool FindSection(qlib::LineReader &reader, const char *section) {
    while (reader.Next()) {
        if (QLIBCFileMatchSection(reader.data(), static_cast<int>(reader.size()), section) == 1) {
            return true;
        }
    }
    return false;
}

// Stores the body lines up to the next line that opens a section. Returns
// false when storing failed.
bool ReadBody(qlib::LineReader &reader, QLIBSZLIST **scratch, QLIBSZHASH **hash) {
    while (reader.Next()) {
        if (qlib::kv::StartsWithBracket(reader.view())) {
            break;
        }
        if (qlib::kv::StorePair(reader.data(), scratch, hash) == PairResult::kFailed) {
            return false;
        }
    }
    return true;
}

}  // namespace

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
    const qlib::UniqueFile in = qlib::kv::OpenForReading(path);
    if (!in) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    qlib::LineReader reader(in.get());
    if (FindSection(reader, szSection) && !ReadBody(reader, scratch.address(), ppHash)) {
        return -1;
    }
    if (reader.Failed()) {
        QLIB_RAISE(QLIB_ERR_READ);
        return -1;
    }
    return (*ppHash)->nItem;
}
