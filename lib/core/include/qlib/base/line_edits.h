// Many line edits of one line file in one crash-safe rewrite. Each edit works
// as the single-line operation it stands for (QLIBCFileSetLine,
// QLIBCFileAddLine) would, applied one after another to what the edits
// before it left, so that the file ends byte for byte as the one-by-one
// operations leave it; but the file is read once and written once, and a
// failure anywhere leaves it as it was.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qlib {

struct LineEdit {
    enum class Kind {
        // QLIBCFileSetLine(pattern, line, flags): the matching line (the
        // first, or the last with QLIB_LINE_LAST) is replaced by `line`, or
        // dropped without one. A file still missing is made holding `line`;
        // dropping from a missing file does nothing.
        kSet,
        // kSet, and when no line matches, `line` goes at the end of the file
        // (QLIBCFileAddLine(NULL, line, QLIB_LINE_AFTER)).
        kSetOrAppend,
        // kSet without `line` until no line matches: every matching line goes.
        kDropEvery,
        // QLIBCFileAddLine(pattern, line, flags): before the matching line (or
        // after it with QLIB_LINE_AFTER); without a pattern at the start (or
        // at the end with QLIB_LINE_AFTER). A file still missing is made
        // holding `line`.
        kAdd,
    };
    Kind kind = Kind::kSet;
    std::optional<std::string> pattern;  // required but for kAdd
    std::optional<std::string> line;     // required for kSetOrAppend and kAdd
    int flags = 0;                       // QLIB_LINE_*
    // Set by EditLineFile: 1 when the edit changed the file (or made it), 0
    // when its pattern matched no line.
    int result = 0;
};

// Applies the edits in order to the line file `path` (a real path) and puts
// the result in place with one crash-safe rewrite (owner, group and mode
// kept), or, for a file that was missing, one new file; nothing is written
// when no edit changed anything. Returns 0 or the error code (QLIB_ERR_*):
// a bad edit, a file that cannot be read, a failed write; the file is then
// untouched.
int EditLineFile(const std::string &path, std::vector<LineEdit> &edits);

// One replacement of ReplaceInLineFile: every occurrence of `from` (not
// empty) by `to`.
struct TextReplacement {
    std::string from;
    std::string to;
};

// Applies the replacements in order to the line file `path` (a real path),
// each as QLIBCFileReplaceSubStr does it (every occurrence in every line, left
// to right, without overlap), and puts the result in place with one
// crash-safe rewrite (owner, group and mode kept): the file ends as those
// calls one after the other leave it. Returns the number of replacements
// made; 0 with QLIB_ERR_NOT_FOUND recorded when none (nothing is written); -1
// with the error recorded (the file then as it was).
int ReplaceInLineFile(const std::string &path, const std::vector<TextReplacement> &replacements);

}  // namespace qlib
