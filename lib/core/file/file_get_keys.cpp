// Reads many keys of a key-value file into a key hash in one pass.
#include <string>

#include "file/file_kv_internal.h"
#include "platform/log.h"
#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

namespace {

using qlib::kv::ListBlock;
using qlib::kv::Scan;

// A private copy of the wanted keys, from which found keys are crossed off.
ListBlock CopyWanted(const QLIBSZLIST *wanted) {
    ListBlock copy(QLIBCSzListAlloc(512));
    if (copy && QLIBCSzListOr(copy.address(), wanted, 0) == nullptr) {
        platform::Log(LOG_ERR, "%s:%d QLIBCSzListOr() failed!! quilerr=[0x%04X]", QLIB_MODULE, __LINE__, QLIBCErrGet());
        return ListBlock(nullptr);
    }
    return copy;
}

struct KeyLine {
    std::string key;
    std::string value;
};

// Splits a non-comment line at its first separator: the first non-empty
// piece is the key, the rest up to the newline the value. Lines without a
// key or a value give false.
bool SplitKeyLine(char *line, const char *sep, KeyLine *out) {
    char *cursor = line;
    const char *key = QLIBCStrNextToken(&cursor, sep);
    const char *rest = key != nullptr ? QLIBCStrNextToken(&cursor, "\n") : nullptr;
    if (rest == nullptr) {
        return false;
    }
    out->key = qlib::kv::Normalised(key);
    out->value = qlib::kv::Normalised(rest);
    return !out->key.empty();
}

// Is the key wanted? Crosses it off the list; every key is wanted without one.
bool TakeWanted(QLIBSZLIST *wanted, const std::string &key) {
    if (wanted == nullptr) {
        return true;
    }
    const int idx = QLIBCSzListFind(wanted, key.c_str());
    if (idx < 0) {
        return false;
    }
    QLIBCSzListRemove(wanted, idx);
    return true;
}

}  // namespace

// Stores every key line (or only the keys of pWanted, each once, stopping
// when all are found) in *ppHash. Returns the hash's entry count, or -1.
int QLIBCFileGetKeys(const char *szFile, QLIBSZLIST *pWanted, QLIBSZHASH **ppHash, const char *szSep) {
    if (szFile == nullptr || ppHash == nullptr || *ppHash == nullptr || szSep == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string path = platform::Resolve(szFile);
    ListBlock wanted(nullptr);
    if (pWanted != nullptr) {
        wanted = CopyWanted(pWanted);
        if (!wanted) {
            return -1;
        }
    }
    KeyLine line;
    const int code = qlib::kv::ScanLines(path, [&](qlib::LineReader &reader) {
        if (wanted && wanted->nItem == 0) {
            return Scan::kStop;  // every wanted key is found
        }
        if (qlib::kv::IsComment(reader.view()) || !SplitKeyLine(reader.data(), szSep, &line) ||
            !TakeWanted(wanted.get(), line.key)) {
            return Scan::kNext;
        }
        return QLIBCSzHashSetValue(ppHash, line.key.c_str(), line.value.c_str()) < 0 ? Scan::kFailed : Scan::kNext;
    });
    if (code != 0) {
        if (code != qlib::kv::kVisitorFailed) {
            QLIB_RAISE(code);
        }
        return -1;
    }
    return (*ppHash)->nItem;
}
