// Writes the stored privilege lists back to their text file and closes the
// database.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/base/regular_file.h"
#include "qlib/base/rewrite.h"
#include "qlib/bdb.h"
#include "qlib/list.h"
#include "qlib/str.h"
#include "quil/privilege.h"
#include "quil/user.h"
#include "user/user_internal.h"

namespace {

// The user's name as written in the files, from its upper-cased key.
std::string NameOf(QLIBDB *db, const char *upperKey) {
    const std::string key = quil::user::UserRecordKey(upperKey);
    void *data = nullptr;
    int cbData = 0;
    std::string name = upperKey;
    if (QLIBCBdbGet(db, key.c_str(), static_cast<int>(key.size()) + 1, &data, &cbData) == 0 && cbData > 0) {
        name.assign(static_cast<const char *>(data), static_cast<size_t>(cbData) - 1);
    }
    std::free(data);
    return name;
}

// The current text file's lines, in its order.
struct FileLine {
    std::string raw;
    std::optional<quil::user::PrivilegeLine> parsed;   // nothing for comments and blank lines
};

std::vector<FileLine> LinesInFile() {
    std::vector<FileLine> lines;
    const qlib::UniqueFile in(qlib::OpenRegularFile(platform::Resolve(kQuilAppPrivilegeFile), "r"));
    if (!in) {
        return lines;
    }
    qlib::LineReader reader(in.get());
    while (reader.Next()) {
        std::optional<quil::user::PrivilegeLine> parsed = quil::user::ParsePrivilegeLine(reader.view());
        if (parsed) {
            std::sort(parsed->privileges.begin(), parsed->privileges.end());
        }
        lines.push_back({std::string(reader.view()), std::move(parsed)});
    }
    return lines;
}

bool SameItems(const QLIBSZLIST *list, const std::vector<std::string> &sorted) {
    if (list->nItem != static_cast<int>(sorted.size())) {
        return false;
    }
    for (int i = 0; i < list->nItem; ++i) {
        if (sorted[static_cast<size_t>(i)] != QLIBCSzListGet(list, i)) {
            return false;
        }
    }
    return true;
}

int DumpOne(QLIBDB *db, FILE *out, const std::string &upper, const QLIBSZLIST *list) {
    return QLIBUserPrivilegeDumpFp(out, NameOf(db, upper.c_str()).c_str(), list);
}

// The users of the current file first, in its order, so that a rewrite
// changes only the lines that changed; then the others in key order.
int DumpLists(QLIBDB *db, FILE *out) {
    std::set<std::string> written;
    for (const FileLine &line : LinesInFile()) {
        // Comments and the lines of the users without a stored list ("admin",
        // "guest") are not the database's: they stay as they are.
        if (!line.parsed || QLIBUserPrivilegeIsBuiltinUser(line.parsed->name.c_str())) {
            if (std::fputs(line.raw.c_str(), out) < 0) {
                return -1;
            }
            continue;
        }
        const std::string &name = line.parsed->name;
        const std::string upper = quil::user::UpperName(name.c_str());
        if (upper.empty() || written.count(upper) != 0) {
            continue;
        }
        const qlib::MallocPtr<QLIBSZLIST> list(QLIBCListDBGet(db, name.c_str()));
        if (!list) {
            if (QLIBCErrGet() == QLIB_ERR_NOT_FOUND) {
                continue;
            }
            return -1;
        }
        // A line whose list did not change is kept as it is, order and all.
        if (SameItems(list.get(), line.parsed->privileges)) {
            if (std::fputs(line.raw.c_str(), out) < 0) {
                return -1;
            }
        } else if (DumpOne(db, out, upper, list.get()) != 0) {
            return -1;
        }
        written.insert(upper);
    }
    if (QLIBCBdbCursorSetType(db, QLIB_CURSOR_FIRST) != 0) {
        return -1;
    }
    void *key = nullptr;
    void *data = nullptr;
    const qlib::ScopeGuard release([&] {
        std::free(key);
        std::free(data);
    });
    int cbKey = 0;
    int cbData = 0;
    for (;;) {
        if (QLIBCBdbCursorGet(db, 1, &key, &cbKey, &data, &cbData) != 0) {
            return QLIBCErrGet() == QLIB_ERR_DB_END ? 0 : -1;
        }
        QLIBCBdbCursorSetType(db, QLIB_CURSOR_NEXT);
        const std::string upper(static_cast<const char *>(key), strnlen(static_cast<const char *>(key), cbKey));
        if (written.count(upper) != 0) {
            continue;
        }
        const qlib::MallocPtr<QLIBSZLIST> list(QLIBCListDBUnpack(data, cbData));
        if (!list || DumpOne(db, out, upper, list.get()) != 0) {
            return -1;
        }
    }
}

}  // namespace

int QUILUserDbDumpClose(QLIBDB *pDb) {
    if (QLIB_BAD_ARG(pDb != nullptr, 0)) {
        return -1;
    }
    qlib::FileRewrite rewrite;
    int error = rewrite.Begin(platform::Resolve(kQuilAppPrivilegeFile), qlib::FileRewrite::Missing::kCreate);
    if (error == 0 && DumpLists(pDb, rewrite.out()) != 0) {
        error = QLIBCErrGet() != 0 ? QLIBCErrGet() : QLIB_ERR_WRITE;
    }
    if (error == 0) {
        error = rewrite.Commit();
    }
    const int closed = QLIBCBdbClose(pDb);
    if (error != 0) {
        QLIB_RAISE(error);
        return -1;
    }
    return closed;
}
