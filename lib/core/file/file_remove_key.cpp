// Removes every line of a key from a key-value file.
#include <string>

#include "file/file_kv_internal.h"
#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raise.h"
#include "qlib/base/rewrite.h"
#include "qlib/file.h"

namespace {

// Copies the lines that do not match the key. Returns the number of lines
// dropped, or -1 with *code set.
int CopyWithoutKey(FILE *in, FILE *out, const char *key, int *code) {
    qlib::LineReader reader(in);
    int dropped = 0;
    while (reader.Next()) {
        if (qlib::kv::LineMatchesKey(reader.view(), key)) {
            ++dropped;
        } else if (!qlib::kv::WriteRaw(out, reader.view())) {
            *code = QLIB_ERR_WRITE;
            return -1;
        }
    }
    if (reader.Failed()) {
        *code = QLIB_ERR_WRITE;
        return -1;
    }
    return dropped;
}

}  // namespace

// Returns the number of lines removed; 0 with QLIB_ERR_NOT_FOUND when none
// matched (the file is not rewritten); -1 on failure. A file that cannot be
// opened gives -1 without touching the error record.
int QLIBCFileRemoveKey(const char *szFile, const char *szKey) {
    if (szFile == nullptr || szKey == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string path = platform::Resolve(szFile);
    const qlib::UniqueFile in = qlib::kv::OpenForReading(path);
    if (!in) {
        return -1;
    }
    qlib::FileRewrite rewrite;
    int code = rewrite.Begin(path);
    if (code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    const int dropped = CopyWithoutKey(in.get(), rewrite.out(), szKey, &code);
    if (dropped < 0) {
        QLIB_RAISE(code);
        return -1;
    }
    if (dropped == 0) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return 0;
    }
    if (code = rewrite.Commit(); code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    return dropped;
}
