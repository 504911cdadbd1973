// Many text replacements in a line file, in one rewrite.
#include <string>
#include <string_view>
#include <vector>

#include "qlib/base/line_edits.h"
#include "qlib/base/line_rewrite.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

namespace qlib {

namespace {

// Replaces every occurrence of `from` in `line`, left to right and without
// overlap, into `out`. Returns the number of replacements.
int Replaced(std::string_view line, std::string_view from, std::string_view to, std::string *out) {
    out->clear();
    int replaced = 0;
    // Each search starts again on the shortened view, so text inserted from `to` is never
    // searched; from "aa" in "aaa" gives one replacement and leaves the last "a".
    for (size_t at = line.find(from); at != std::string_view::npos; at = line.find(from)) {
        out->append(line.substr(0, at)).append(to);
        line.remove_prefix(at + from.size());
        ++replaced;
    }
    out->append(line);
    return replaced;
}

}  // namespace

int ReplaceInLineFile(const std::string &path, const std::vector<TextReplacement> &replacements) {
    for (const TextReplacement &replacement : replacements) {
        // An empty `from` matches at every position without shrinking the view, so it is rejected
        // before the file is opened.
        if (replacement.from.empty()) {
            QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
            return -1;
        }
    }
    const UniqueFile in = OpenLineFile(path, "r");
    if (in == nullptr) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    LineFileRewrite rewrite(in.get());
    if (const int error = rewrite.Begin(path); error != 0) {
        QLIB_RAISE(error);
        return -1;
    }
    int replaced = 0;
    std::string line;
    std::string next;
    while (rewrite.Next()) {
        line.assign(rewrite.line());
        // Each replacement works on the output of the ones before it: with a→b and then b→c, the
        // line "a" ends as "c" and counts two.
        for (const TextReplacement &replacement : replacements) {
            replaced += Replaced(line, replacement.from, replacement.to, &next);
            line.swap(next);
        }
        rewrite.Write(line);
    }
    if (rewrite.ReadFailed()) {
        QLIB_RAISE(QLIB_ERR_READ);
        return -1;
    }
    // With no replacement the function raises QLIB_ERR_NOT_FOUND and returns 0 without committing,
    // so the file stays unchanged.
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

}  // namespace qlib
