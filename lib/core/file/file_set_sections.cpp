// Replaces the content of many sections of a section file in one rewrite.
#include <algorithm>
#include <string>
#include <vector>

#include "file/file_kv_internal.h"
#include "file/file_section_copy.h"
#include "platform/path.h"
#include "qlib/base/raise.h"
#include "qlib/base/rewrite.h"
#include "qlib/file.h"
#include "qlib/key_value.h"

namespace qlib {

int SetSections(const std::string &file, const std::vector<SectionContent> &contents, const char *format) {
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
    int code = kv::OpenForRewrite(path, &in, &rewrite);
    if (code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    std::vector<bool> found;
    if (kv::CopyChangingSections(in.get(), rewrite.out(), changes, &found, &code) < 0) {
        if (code != 0) {
            QLIB_RAISE(code);
        }
        return -1;
    }
    const int replaced = static_cast<int>(std::count(found.begin(), found.end(), true));
    if (replaced == 0) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return 0;
    }
    if (code = rewrite.Commit(); code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    return replaced;
}

}  // namespace qlib
