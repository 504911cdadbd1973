// Replaces or removes a section of a section file: the one rewriter behind
// QLIBCFileSetSection and QLIBCFileRemoveSection.
#include <string>
#include <string_view>

#include "file/file_kv_internal.h"
#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raise.h"
#include "qlib/base/rewrite.h"
#include "qlib/file.h"

namespace {

constexpr int kWriteNewContent = 0x1;

struct Change {
    const char *section;
    const char *header;  // the name written in place of the old header
    QLIBSZHASH *hash;
    const char *format;
    bool write_new_content;
};

// Comments of the replaced section survive, after the new content.
bool IsKeptInside(std::string_view line) { return qlib::kv::IsComment(line); }

// Copies the file with every occurrence of the section replaced by the new
// content (or dropped). Returns 1 when the section was found, 0 when not,
// -1 with *code set (0 when the section writer recorded the failure).
int CopyChangingSection(FILE *in, FILE *out, const Change &change, int *code) {
    qlib::LineReader reader(in);
    bool inside = false;
    bool found = false;
    while (reader.Next()) {
        const std::string_view line = reader.view();
        if (QLIBCFileMatchSection(reader.data(), static_cast<int>(reader.size()), change.section) == 1) {
            inside = true;
            found = true;
            if (change.write_new_content && QLIBCFileHash2File(out, change.header, change.hash, change.format) != 0) {
                *code = 0;
                return -1;
            }
            continue;
        }
        if (qlib::kv::StartsWithBracket(line)) {
            inside = false;
        } else if (inside && !IsKeptInside(line)) {
            continue;
        }
        if (!qlib::kv::WriteRaw(out, line)) {
            *code = QLIB_ERR_WRITE;
            return -1;
        }
    }
    if (reader.Failed()) {
        *code = QLIB_ERR_READ;
        return -1;
    }
    return found ? 1 : 0;
}

}  // namespace

// iMode bit 0 set: each occurrence of the section gets the hash's content
// under the header szNewSection (or szSection); clear: the section goes.
// Returns 1 when the section was found, 0 with QLIB_ERR_NOT_FOUND when not
// (the file is not rewritten), -1 on failure.
int QLIBCFileModifySection(const char *szFile, const char *szSection, const char *szNewSection, QLIBSZHASH *pHash,
                           int iMode, const char *szFormat) {
    if (szFile == nullptr || szSection == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string path = platform::Resolve(szFile);
    qlib::UniqueFile in;
    qlib::FileRewrite rewrite;
    int code = qlib::kv::OpenForRewrite(path, &in, &rewrite);
    if (code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    const Change change{szSection, szNewSection != nullptr ? szNewSection : szSection, pHash, szFormat,
                        (iMode & kWriteNewContent) != 0};
    const int found = CopyChangingSection(in.get(), rewrite.out(), change, &code);
    if (found < 0) {
        if (code != 0) {
            QLIB_RAISE(code);
        }
        return -1;
    }
    if (found == 0) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return 0;
    }
    if (code = rewrite.Commit(); code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    return 1;
}
