// Replaces or removes a section of a section file: the one rewriter behind
// QLIBCFileSetSection and QLIBCFileRemoveSection.
#include <string>
#include <string_view>
#include <vector>

#include "file/file_kv_internal.h"
#include "file/file_section_copy.h"
#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raise.h"
#include "qlib/base/rewrite.h"
#include "qlib/file.h"

namespace {

constexpr int kWriteNewContent = 0x1;

}  // namespace

namespace qlib::kv {

namespace {

// Comments of the replaced section survive, after the new content.
bool IsKeptInside(std::string_view line) { return IsComment(line); }

// The last change whose section the header line opens, or nullptr.
const SectionChange *ChangeOfHeader(LineReader &reader, const std::vector<SectionChange> &changes) {
    for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
        if (QLIBCFileMatchSection(reader.data(), static_cast<int>(reader.size()), change->section) == 1) {
            return &*change;
        }
    }
    return nullptr;
}

}  // namespace

int CopyChangingSections(FILE *in, FILE *out, const std::vector<SectionChange> &changes, std::vector<bool> *found,
                         int *code, bool *endedWithNewline) {
    found->assign(changes.size(), false);
    bool ended = false;
    LineReader reader(in);
    bool inside = false;
    while (reader.Next()) {
        const std::string_view line = reader.view();
        if (const SectionChange *change = ChangeOfHeader(reader, changes); change != nullptr) {
            inside = true;
            (*found)[static_cast<size_t>(change - changes.data())] = true;
            if (change->write_new_content) {
                if (QLIBCFileHash2File(out, change->header, change->hash, change->format) != 0) {
                    *code = 0;
                    return -1;
                }
                ended = true;  // the header's line at least
            }
            continue;
        }
        if (StartsWithBracket(line)) {
            inside = false;
        } else if (inside && !IsKeptInside(line)) {
            continue;
        }
        if (!WriteRaw(out, line)) {
            *code = QLIB_ERR_WRITE;
            return -1;
        }
        ended = reader.EndsWithNewline();
    }
    if (reader.Failed()) {
        *code = QLIB_ERR_READ;
        return -1;
    }
    if (endedWithNewline != nullptr) {
        *endedWithNewline = ended;
    }
    return 0;
}

}  // namespace qlib::kv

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
    const std::vector<qlib::kv::SectionChange> changes{
        {szSection, szNewSection != nullptr ? szNewSection : szSection, pHash, szFormat,
         (iMode & kWriteNewContent) != 0}};
    std::vector<bool> found;
    if (qlib::kv::CopyChangingSections(in.get(), rewrite.out(), changes, &found, &code) < 0) {
        if (code != 0) {
            QLIB_RAISE(code);
        }
        return -1;
    }
    if (!found[0]) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return 0;
    }
    if (code = rewrite.Commit(); code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    return 1;
}
