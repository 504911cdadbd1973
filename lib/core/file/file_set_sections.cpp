// Replaces the content of many sections of a section file in one rewrite.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "file/file_kv_internal.h"
#include "file/file_section_copy.h"
#include "platform/path.h"
#include "qlib/base/raise.h"
#include "qlib/base/rewrite.h"
#include "qlib/file.h"
#include "qlib/key_value.h"

namespace qlib {

namespace {

// The index of the first change (from the start) or the last change (from
// the end) that names the section of changes[i].
size_t FirstNaming(const std::vector<kv::SectionChange> &changes, size_t i) {
    size_t at = 0;
    while (std::string_view(changes[at].section) != changes[i].section) {
        ++at;
    }
    return at;
}
size_t LastNaming(const std::vector<kv::SectionChange> &changes, size_t i) {
    size_t at = changes.size() - 1;
    while (std::string_view(changes[at].section) != changes[i].section) {
        --at;
    }
    return at;
}

// Appends the sections that were not found, each once with its last content,
// in the order first named. Returns how many, or -1 (the error recorded).
int AppendAbsent(FILE *out, const std::vector<kv::SectionChange> &changes, const std::vector<bool> &found,
                 bool endedWithNewline) {
    int appended = 0;
    for (size_t i = 0; i < changes.size(); ++i) {
        // The file's header of a section takes the last change that names it.
        if (found[LastNaming(changes, i)] || FirstNaming(changes, i) != i) {
            continue;
        }
        if (appended == 0 && !kv::EndLastLine(out, endedWithNewline)) {
            QLIB_RAISE(QLIB_ERR_WRITE);
            return -1;
        }
        const kv::SectionChange &last = changes[LastNaming(changes, i)];
        if (QLIBCFileHash2File(out, last.header, last.hash, last.format) != 0) {
            return -1;
        }
        ++appended;
    }
    return appended;
}

}  // namespace

int SetSections(const std::string &file, const std::vector<SectionContent> &contents, const char *format,
                AbsentSection absent) {
    std::vector<kv::SectionChange> changes;
    changes.reserve(contents.size());
    for (const SectionContent &content : contents) {
        if (content.hash == nullptr) {
            QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
            return -1;
        }
        changes.push_back({content.section.c_str(), content.section.c_str(), content.hash, format, true});
    }
    const std::string path = platform::Resolve(file);
    UniqueFile in;
    FileRewrite rewrite;
    const bool append = absent == AbsentSection::kAppend;
    int code = append ? kv::OpenOrCreateForRewrite(path, &in, &rewrite) : kv::OpenForRewrite(path, &in, &rewrite);
    if (code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    std::vector<bool> found(changes.size(), false);
    bool endedWithNewline = false;  // an empty or missing file counts as lacking one
    if (in && kv::CopyChangingSections(in.get(), rewrite.out(), changes, &found, &code, &endedWithNewline) < 0) {
        if (code != 0) {
            QLIB_RAISE(code);
        }
        return -1;
    }
    int written = static_cast<int>(std::count(found.begin(), found.end(), true));
    if (append) {
        const int appended = AppendAbsent(rewrite.out(), changes, found, endedWithNewline);
        if (appended < 0) {
            return -1;
        }
        written += appended;
    }
    if (written == 0) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return 0;
    }
    if (code = rewrite.Commit(); code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    return written;
}

}  // namespace qlib
