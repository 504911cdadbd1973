// Sets one key of a key-value file, creating the file when it is missing.
#include <cstdio>
#include <string>
#include <string_view>

#include "file/file_kv_blocks.h"
#include "file/file_kv_internal.h"
#include "platform/path.h"
#include "qlib/base/raise.h"
#include "qlib/base/rewrite.h"
#include "qlib/file.h"

namespace {

using qlib::kv::ForEachKeyLine;
using qlib::kv::RawKeyText;
using qlib::kv::WriteKeyLine;
using qlib::kv::WriteRaw;

struct NewLine {
    const char *key;
    const char *value;
    const char *format;
};

// Copies whole lines to `out` with the first line of the key replaced (its
// key text kept) and the later ones dropped. Only a line that holds the
// key's bytes can be one of the key's (LineMatchesKey), so the text between
// such lines goes out unread.
bool CopyLinesWithKeySet(std::string_view lines, FILE *out, const NewLine &line, bool *replaced) {
    size_t copied = 0;  // lines before this are written (or dropped)
    const bool copiedAll = ForEachKeyLine(lines, line.key, [&](std::string_view keyLine) {
        const size_t begin = static_cast<size_t>(keyLine.data() - lines.data());
        if (!WriteRaw(out, lines.substr(copied, begin - copied))) {
            return false;
        }
        copied = begin + keyLine.size();
        if (*replaced) {
            return true;
        }
        *replaced = true;
        const std::string key_text = RawKeyText(keyLine);
        return WriteKeyLine(out, line.format, key_text.c_str(), line.value);
    });
    return copiedAll && WriteRaw(out, lines.substr(copied));
}

// Copies the old file to `out` with the first line of the key replaced (its
// key text kept) and the later ones dropped; appends the line when the key
// was absent. The old file is read in large blocks (file_kv_blocks.h): a
// 20,000 line file is one read and, up to the key, one write, and the key is
// looked for with one search per block. A line longer than the line reader's bound fails the copy, as it
// fails every reader of the file. Returns 0 or an error code.
int CopyWithKeySet(FILE *in, FILE *out, const NewLine &line) {
    bool replaced = false;
    bool ended_with_newline = true;  // an empty file needs no separator
    const qlib::kv::BlockScan scan = qlib::kv::ScanWholeLines(in, [&](std::string_view lines) {
        if (!CopyLinesWithKeySet(lines, out, line, &replaced)) {
            return qlib::kv::Lines::kFailed;
        }
        ended_with_newline = lines.back() == '\n';
        return qlib::kv::Lines::kMore;
    }, qlib::kv::kWholeScanBlockSize);
    if (scan != qlib::kv::BlockScan::kEnd) {
        return QLIB_ERR_WRITE;
    }
    if (replaced) {
        return 0;
    }
    if (!qlib::kv::EndLastLine(out, ended_with_newline)) {
        return QLIB_ERR_WRITE;
    }
    return WriteKeyLine(out, line.format, line.key, line.value) ? 0 : QLIB_ERR_WRITE;
}

}  // namespace

// Returns 1, or -1 with the error record set. The new content always goes
// through a temporary file renamed over the target; a missing target is
// created holding just the one line.
int QLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue, const char *szFormat) {
    if (szFile == nullptr || szKey == nullptr || szValue == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const NewLine line{szKey, szValue, szFormat != nullptr ? szFormat : qlib::kv::kDefaultFormat};
    const std::string path = platform::Resolve(szFile);
    qlib::UniqueFile in;
    qlib::FileRewrite rewrite;
    if (const int code = qlib::kv::OpenOrCreateForRewrite(path, &in, &rewrite); code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    int code = 0;
    if (in) {
        code = CopyWithKeySet(in.get(), rewrite.out(), line);
    } else if (!WriteKeyLine(rewrite.out(), line.format, line.key, line.value)) {
        code = QLIB_ERR_WRITE;
    }
    if (code == 0) {
        code = rewrite.Commit();
    }
    if (code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    return 1;
}
