// Sets and removes a batch of keys of a key-value file in one rewrite.
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "file/file_kv_internal.h"
#include "platform/log.h"
#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raise.h"
#include "qlib/base/rewrite.h"
#include "qlib/file.h"

namespace {

using qlib::kv::Normalise;
using qlib::kv::WriteKeyLine;
using qlib::kv::WriteRaw;

struct Batch {
    QLIBSZHASH *set;
    QLIBSZHASH *remove;
    const char *format;
    std::set<std::string, std::less<>> removed;  // keys whose every line goes
    int count = 0;                               // lines written or dropped
    bool output_ends_with_newline = true;
    std::string key = {};                        // the current line's key, reused line after line
};

// Puts into `key` the key a line offers to the batch, or "" for lines that
// are copied as they are: blank lines, comments (after the blanks) and lines
// without a key. The buffer is reused so that a scan allocates nothing per
// line.
void BatchKeyOf(std::string_view line, std::string &key) {
    key.assign(line);
    Normalise(key);
    if (key.empty() || key.front() == ';' || key.front() == '#') {
        key.clear();
        return;
    }
    if (const size_t equals = key.find('='); equals != std::string::npos) {
        key.resize(equals);
    }
    Normalise(key);
}

bool TakeOut(QLIBSZHASH *hash, const std::string &key) {
    if (QLIBCSzHashRemoveKey(hash, key.c_str()) != nullptr) {
        return true;
    }
    platform::Log(LOG_ERR, "%s:%d QLIBCSzHashRemoveKey() szKey=%s", QLIB_MODULE, __LINE__, key.c_str());
    return false;
}

int CopyLine(FILE *out, std::string_view line, Batch &batch) {
    if (!WriteRaw(out, line)) {
        return QLIB_ERR_WRITE;
    }
    batch.output_ends_with_newline = line.ends_with('\n');
    return 0;
}

int WriteEntry(FILE *out, const char *key, const char *value, Batch &batch) {
    if (!WriteKeyLine(out, batch.format, key, value)) {
        return QLIB_ERR_WRITE;
    }
    batch.output_ends_with_newline = std::string_view(batch.format).ends_with('\n');
    ++batch.count;
    return 0;
}

// The line step: drops a line of a key being removed, writes a key being set
// with its new value (taking it out of the set), copies every other line.
// Later lines of a removed key go too, so that the key is really gone.
// Returns 0 or an error code.
int QLIBILineKeyMoveHash2File(FILE *out, std::string_view line, Batch &batch) {
    BatchKeyOf(line, batch.key);
    const std::string &key = batch.key;
    if (key.empty()) {
        return CopyLine(out, line, batch);
    }
    if (batch.removed.contains(key) ||
        (batch.remove != nullptr && QLIBCSzHashRemoveKey(batch.remove, key.c_str()) != nullptr)) {
        batch.removed.insert(key);
        ++batch.count;
        return 0;
    }
    const char *value = QLIBCSzHashGetValue(batch.set, key.c_str());
    if (value == nullptr) {
        return CopyLine(out, line, batch);
    }
    if (const int code = WriteEntry(out, key.c_str(), value, batch); code != 0) {
        return code;
    }
    return TakeOut(batch.set, key) ? 0 : QLIB_ERR_NOT_FOUND;
}

int ApplyToLines(FILE *in, FILE *out, Batch &batch) {
    qlib::LineReader reader(in);
    while (reader.Next()) {
        if (const int code = QLIBILineKeyMoveHash2File(out, reader.view(), batch); code != 0) {
            platform::Log(LOG_ERR, "%s:%d QLIBILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s", QLIB_MODULE,
                          __LINE__, reader.data(), batch.format);
            return code;
        }
    }
    return reader.Failed() ? QLIB_ERR_WRITE : 0;
}

// Appends the keys still in the set (those the file did not have) in slot
// order, then takes them out. Empty keys are skipped.
int AppendRemaining(FILE *out, Batch &batch) {
    std::vector<std::string> appended;
    int code = 0;
    qlib::kv::ForEachEntry(batch.set, [&](const char *key, const char *value) {
        if (*key == '\0') {
            return true;
        }
        if (!qlib::kv::EndLastLine(out, batch.output_ends_with_newline)) {
            code = QLIB_ERR_WRITE;
            return false;
        }
        appended.emplace_back(key);
        code = WriteEntry(out, key, value, batch);
        return code == 0;
    });
    for (const std::string &key : appended) {
        if (code == 0 && !TakeOut(batch.set, key)) {
            code = QLIB_ERR_NOT_FOUND;
        }
    }
    return code;
}

}  // namespace

// Returns the number of lines written or dropped, or -1. A missing file is
// created (mode 0644, the process's real user and group).
int QLIBCFileSetKeys(const char *szFile, QLIBSZHASH *pSet, QLIBSZHASH *pRemove, const char *szFormat) {
    if (szFile == nullptr || pSet == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string path = platform::Resolve(szFile);
    qlib::UniqueFile in;
    qlib::FileRewrite rewrite;
    int code = qlib::kv::OpenOrCreateForRewrite(path, &in, &rewrite);
    if (code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    Batch batch{pSet, pRemove, szFormat != nullptr ? szFormat : qlib::kv::kDefaultFormat, {}};
    if (in) {
        code = ApplyToLines(in.get(), rewrite.out(), batch);
    }
    if (code == 0) {
        code = AppendRemaining(rewrite.out(), batch);
    }
    if (code == 0) {
        code = rewrite.Commit();
    }
    if (code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    return batch.count;
}
