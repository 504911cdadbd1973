// Sets one key of a key-value file, creating the file when it is missing.
#include <string>
#include <string_view>

#include "file/file_kv_internal.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raise.h"
#include "qlib/base/rewrite.h"
#include "platform/path.h"
#include "qlib/file.h"

namespace {

using qlib::kv::LineMatchesKey;
using qlib::kv::RawKeyText;
using qlib::kv::WriteKeyLine;
using qlib::kv::WriteRaw;

struct NewLine {
    const char *key;
    const char *value;
    const char *format;
};

// Copies the old file to `out` with the first line of the key replaced (its
// key text kept) and the later ones dropped; appends the line when the key
// was absent. Returns 0 or an error code.
int CopyWithKeySet(FILE *in, FILE *out, const NewLine &line) {
    qlib::LineReader reader(in);
    bool replaced = false;
    bool ended_with_newline = true;  // an empty file needs no separator
    while (reader.Next()) {
        ended_with_newline = reader.EndsWithNewline();
        if (!LineMatchesKey(reader.view(), line.key)) {
            if (!WriteRaw(out, reader.view())) {
                return QLIB_ERR_WRITE;
            }
            continue;
        }
        if (replaced) {
            continue;
        }
        replaced = true;
        const std::string key_text = RawKeyText(reader.view());
        if (!WriteKeyLine(out, line.format, key_text.c_str(), line.value)) {
            return QLIB_ERR_WRITE;
        }
    }
    if (reader.Failed()) {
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
