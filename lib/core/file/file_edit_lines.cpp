/*
 * Applies a caller's list of line edits to a text file held in memory and writes the file back
 * only when at least one edit reports a change. EditLineFile checks every edit, then Read loads
 * the lines; a missing file is not an error and simply starts empty. Apply runs the edits in order
 * against the same Lines, so each edit sees what the earlier ones did, and stores each edit's
 * result in the caller's vector. Write then creates the file if it was missing, or replaces it
 * through a FileRewrite.
 */
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "qlib/base/line_edits.h"
#include "qlib/base/line_rewrite.h"
#include "qlib/base/rewrite.h"
#include "qlib/file.h"

namespace qlib {

namespace {

// The lines of a line file in memory, each with its newline (the last may
// lack it), and whether the file exists yet.
struct Lines {
    // False while the file is missing. Make sets it once an edit gives a missing file its first
    // line; Set, Add and DropEvery branch on it.
    bool exists = false;
    std::vector<std::string> text;
};

// Every kind but kAdd needs a pattern, and kSetOrAppend and kAdd need a line. A kSet without a
// line is valid: Set then deletes the matched line.
bool Valid(const LineEdit &edit) {
    const bool needsPattern = edit.kind != LineEdit::Kind::kAdd;
    const bool needsLine = edit.kind == LineEdit::Kind::kSetOrAppend || edit.kind == LineEdit::Kind::kAdd;
    return edit.flags >= 0 && (!needsPattern || edit.pattern) && (!needsLine || edit.line);
}

int Read(const std::string &path, Lines *lines) {
    const UniqueFile in = OpenLineFile(path, "r");
    if (!in) {
        // A missing file leaves lines empty with exists false and returns 0, so edits can still
        // create it.
        return errno == ENOENT ? 0 : QLIB_ERR_OPEN;
    }
    lines->exists = true;
    LineReader reader(in.get());
    while (reader.Next()) {
        lines->text.emplace_back(reader.view());
    }
    return reader.Failed() ? QLIB_ERR_READ : 0;
}

// The index of the matching line (the first, or the last with
// QLIB_LINE_LAST), or -1.
long Find(const Lines &lines, const std::string &pattern, int flags) {
    long found = -1;
    for (size_t i = 0; i < lines.text.size(); ++i) {
        if (QLIBCFileLineMatch(lines.text[i].c_str(), pattern.c_str(), flags) == 0) {
            continue;
        }
        found = static_cast<long>(i);
        // Without QLIB_LINE_LAST the first match ends the loop; with it, later matches overwrite
        // found. For example, matches at 1 and 4 give 4.
        if ((flags & QLIB_LINE_LAST) == 0) {
            break;
        }
    }
    return found;
}

// The line placed before line `before`, or at the end when there is no such
// line: a last line without its newline gets one first.
void Insert(Lines *lines, size_t before, const std::string &line) {
    if (before < lines->text.size()) {
        lines->text.insert(lines->text.begin() + static_cast<long>(before), line + "\n");
        return;
    }
    // Keeps an unterminated last line from joining the new one: {"a\n", "b"} plus "c" gives
    // {"a\n", "b\n", "c\n"}.
    if (!lines->text.empty() && lines->text.back().back() != '\n') {
        lines->text.back() += '\n';
    }
    lines->text.push_back(line + "\n");
}

// A missing file is made holding the edit's line.
int Make(Lines *lines, const std::optional<std::string> &line) {
    // A line-less kSet on a missing file creates nothing and reports 0.
    if (!line) {
        return 0;
    }
    lines->exists = true;
    lines->text.push_back(*line + "\n");
    return 1;
}

int Set(Lines *lines, const LineEdit &edit) {
    if (!lines->exists) {
        return Make(lines, edit.line);
    }
    const long at = Find(*lines, *edit.pattern, edit.flags);
    if (at < 0) {
        // With no match, kSet changes nothing, while kSetOrAppend appends the line at the end.
        if (edit.kind != LineEdit::Kind::kSetOrAppend) {
            return 0;
        }
        Insert(lines, lines->text.size(), *edit.line);
        return 1;
    }
    if (edit.line) {
        lines->text[static_cast<size_t>(at)] = *edit.line + "\n";
    } else {
        // No replacement line means the matched line is removed.
        lines->text.erase(lines->text.begin() + at);
    }
    return 1;
}

int DropEvery(Lines *lines, const LineEdit &edit) {
    int result = 0;
    // Each pass rescans from the top and erases one match until none is left; a missing file skips
    // the loop and yields 0.
    for (long at; lines->exists && (at = Find(*lines, *edit.pattern, edit.flags)) >= 0;) {
        lines->text.erase(lines->text.begin() + at);
        result = 1;
    }
    return result;
}

int Add(Lines *lines, const LineEdit &edit) {
    if (!lines->exists) {
        return Make(lines, edit.line);
    }
    const bool after = (edit.flags & QLIB_LINE_AFTER) != 0;
    if (!edit.pattern) {
        // Without a pattern, QLIB_LINE_AFTER appends at the end and its absence puts the line
        // first.
        Insert(lines, after ? lines->text.size() : 0, *edit.line);
        return 1;
    }
    const long at = Find(*lines, *edit.pattern, edit.flags);
    if (at < 0) {
        return 0;
    }
    // QLIB_LINE_AFTER inserts after the match: a match at 2 inserts before index 3.
    Insert(lines, static_cast<size_t>(at) + (after ? 1 : 0), *edit.line);
    return 1;
}

int Apply(Lines *lines, const LineEdit &edit) {
    switch (edit.kind) {
    case LineEdit::Kind::kSet:
    case LineEdit::Kind::kSetOrAppend:
        return Set(lines, edit);
    case LineEdit::Kind::kDropEvery:
        return DropEvery(lines, edit);
    case LineEdit::Kind::kAdd:
        // kAdd leaves the switch and is handled by Add below.
        break;
    }
    return Add(lines, edit);
}

int Write(const std::string &path, const Lines &lines, bool existed) {
    std::string text;
    for (const std::string &line : lines.text) {
        text += line;
    }
    // existed is the state before the edits, so a file that Make filled is created here rather
    // than rewritten.
    if (!existed) {
        return CreateLineFile(path, text);
    }
    FileRewrite rewrite;
    if (const int error = rewrite.Begin(path); error != 0) {
        return error;
    }
    if (std::fwrite(text.data(), 1, text.size(), rewrite.out()) != text.size()) {
        return QLIB_ERR_WRITE;
    }
    return rewrite.Commit();
}

}  // namespace

int EditLineFile(const std::string &path, std::vector<LineEdit> &edits) {
    // All edits are checked before the file is read, so one bad edit leaves the file untouched and
    // no result is set.
    for (const LineEdit &edit : edits) {
        if (!Valid(edit)) {
            return QLIB_ERR_BAD_ARGUMENT;
        }
    }
    Lines lines;
    if (const int error = Read(path, &lines); error != 0) {
        return error;
    }
    // Taken before the edits run, because Make can turn exists on.
    const bool existed = lines.exists;
    bool changed = false;
    for (LineEdit &edit : edits) {
        edit.result = Apply(&lines, edit);
        changed = changed || edit.result == 1;
    }
    // When no edit changed anything, nothing is written and 0 is returned.
    return changed ? Write(path, lines, existed) : 0;
}

}  // namespace qlib
