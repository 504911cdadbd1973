// Appends a new section to a section file.
#include <string>

#include "file/file_kv_internal.h"
#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raise.h"
#include "qlib/base/rewrite.h"
#include "qlib/file.h"

namespace {

enum class Copy { kCopied, kSectionExists, kFailed };

// Copies the old file, watching for a header of the section. *code is set
// on failure; *ended_with_newline tells whether the last line was complete.
Copy CopyUnlessPresent(FILE *in, FILE *out, const char *section, bool *ended_with_newline, int *code) {
    qlib::LineReader reader(in);
    while (reader.Next()) {
        if (QLIBCFileMatchSection(reader.data(), static_cast<int>(reader.size()), section) == 1) {
            return Copy::kSectionExists;
        }
        *ended_with_newline = reader.EndsWithNewline();
        if (!qlib::kv::WriteRaw(out, reader.view())) {
            *code = QLIB_ERR_WRITE;
            return Copy::kFailed;
        }
    }
    if (reader.Failed()) {
        *code = QLIB_ERR_READ;
        return Copy::kFailed;
    }
    return Copy::kCopied;
}

}  // namespace

// Returns 1 when the section was added at the end of the file (created if
// missing), 0 when a header of it exists already (nothing written), -1 on
// failure. The file is replaced as a whole, so a failure leaves it as it was.
int QLIBCFileAddSection(const char *szFile, const char *szSection, QLIBSZHASH *pHash, const char *szFormat) {
    if (szFile == nullptr || szSection == nullptr || pHash == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string path = platform::Resolve(szFile);
    qlib::UniqueFile in;
    qlib::FileRewrite rewrite;
    int code = qlib::kv::OpenOrCreateForRewrite(path, &in, &rewrite);
    if (code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    bool ended_with_newline = false;  // an empty file counts as lacking one
    if (in) {
        switch (CopyUnlessPresent(in.get(), rewrite.out(), szSection, &ended_with_newline, &code)) {
            case Copy::kSectionExists:
                return 0;
            case Copy::kFailed:
                QLIB_RAISE(code);
                return -1;
            case Copy::kCopied:
                break;
        }
    }
    if (!qlib::kv::EndLastLine(rewrite.out(), ended_with_newline)) {
        QLIB_RAISE(QLIB_ERR_WRITE);
        return -1;
    }
    if (QLIBCFileHash2File(rewrite.out(), szSection, pHash, szFormat) != 0) {
        return -1;
    }
    if (code = rewrite.Commit(); code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    return 1;
}
