#include <string>
#include <string_view>

#include "platform/path.h"
#include "qlib/base/line_rewrite.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

namespace {

// Writes `line` with every occurrence of `old_text` replaced, left to right
// and without overlap. Returns the number of replacements.
int WriteReplaced(qlib::LineFileRewrite &rewrite, std::string_view line, std::string_view old_text,
                  std::string_view new_text) {
    int replaced = 0;
    for (size_t at = line.find(old_text); at != std::string_view::npos; at = line.find(old_text)) {
        rewrite.Write(line.substr(0, at));
        rewrite.Write(new_text);
        line.remove_prefix(at + old_text.size());
        ++replaced;
    }
    rewrite.Write(line);
    return replaced;
}

}  // namespace

// Replaces every occurrence of szOld by szNew in every line. Returns how many.
int QLIBCFileReplaceSubStr(const char *szFile, const char *szOld, const char *szNew) {
    if (szFile == nullptr || szOld == nullptr || szOld[0] == '\0' || szNew == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string path = platform::Resolve(szFile);
    const qlib::UniqueFile in = qlib::OpenLineFile(path, "r");
    if (in == nullptr) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    qlib::LineFileRewrite rewrite(in.get());
    if (const int error = rewrite.Begin(path); error != 0) {
        QLIB_RAISE(error);
        return -1;
    }
    int replaced = 0;
    while (rewrite.Next()) {
        replaced += WriteReplaced(rewrite, rewrite.line(), szOld, szNew);
    }
    if (rewrite.ReadFailed()) {
        QLIB_RAISE(QLIB_ERR_READ);
        return -1;
    }
    if (replaced == 0) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return 0;
    }
    if (const int error = rewrite.Commit(); error != 0) {
        QLIB_RAISE(error);
        return -1;
    }
    return replaced;
}
