// Backup task sections: the input is the network, local and cloud task
// files, separated by NUL bytes, then a task name. Every task of each kind is
// read into its record and stored back, after which the tasks of a file in
// the written form (of distinct names) must read back the same (the harness
// aborts otherwise); the first one is also stored under the name from the
// input.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "quil/backup.h"

namespace {

constexpr const char *kFiles[] = {QUIL_NETBKP_CONF, QUIL_LOCALBKP_CONF, QUIL_NETBKPS3_CONF};

int SetOne(int kind, const char *oldName, void *record) {
    switch (kind) {
    case QUIL_BKP_KIND_NET:
        return QUILNetBkpConfSetOne(oldName, static_cast<QUILNETBKPCONF *>(record));
    case QUIL_BKP_KIND_LOCAL:
        return QUILLocalBkpConfSetOne(oldName, static_cast<QUILLOCALBKPCONF *>(record));
    default:
        return QUILNetBkpS3ConfSetOne(oldName, static_cast<QUILNETBKPS3CONF *>(record));
    }
}

// Every record begins with its task name.
void Rename(void *record, const std::string &name) {
    std::snprintf(static_cast<char *>(record), QUIL_BKP_NAME_LEN, "%s", name.c_str());
}

size_t RecordSize(int kind) {
    switch (kind) {
    case QUIL_BKP_KIND_NET:
        return sizeof(QUILNETBKPCONF);
    case QUIL_BKP_KIND_LOCAL:
        return sizeof(QUILLOCALBKPCONF);
    default:
        return sizeof(QUILNETBKPS3CONF);
    }
}

// Is the file written as the module writes it: headers "[name]" and key
// lines "\tkey=\"value\"" (a key of letters, digits and "_", a value without
// quotes)? Other lines read by the rules of the key-value parser, which a
// rewrite need not reproduce.
bool WrittenForm(const std::string &file) {
    size_t start = 0;
    while (start < file.size()) {
        size_t end = file.find('\n', start);
        if (end == std::string::npos) {
            return false;
        }
        const std::string_view line(file.data() + start, end - start);
        start = end + 1;
        if (line.size() >= 3 && line.front() == '[' && line.back() == ']' &&
            line.substr(1, line.size() - 2).find_first_of("[]\r") == std::string_view::npos) {
            continue;
        }
        const size_t equals = line.find("=\"");
        if (line.size() < 5 || line[0] != '\t' || equals == std::string_view::npos || equals < 2 ||
            line.back() != '"') {
            return false;
        }
        for (const char c : line.substr(1, equals - 1)) {
            if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_') {
                return false;
            }
        }
        if (line.substr(equals + 2, line.size() - equals - 3).find_first_of("\"\r") != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool DistinctNames(void **records, int count) {
    std::set<std::string> names;
    for (int i = 0; i < count; ++i) {
        if (!names.insert(static_cast<const char *>(records[i])).second) {
            return false;
        }
    }
    return true;
}

// Tasks stored as they were read are read back the same.
void CheckReadBack(int kind, void **stored, int count) {
    void **records = nullptr;
    const int again = QUILBackupConfGetAll(&records, kind);
    bool same = again == count;
    for (int i = 0; same && i < count; ++i) {
        same = std::memcmp(stored[i], records[i], RecordSize(kind)) == 0;
    }
    if (again > 0) {
        QUILBackupConfFreeAll(records, again, kind);
    }
    if (!same) {
        std::fprintf(stderr, "tasks of kind %d stored as read are read back otherwise\n", kind);
        std::abort();
    }
}

void StoreAll(int kind, const std::string &name, bool check) {
    void **records = nullptr;
    const int count = QUILBackupConfGetAll(&records, kind);
    bool stored = true;
    for (int i = 0; i < count; ++i) {
        stored = SetOne(kind, nullptr, records[i]) == 0 && stored;
    }
    if (check && count > 0 && stored && DistinctNames(records, count)) {
        CheckReadBack(kind, records, count);
    }
    if (count > 0 && !name.empty()) {
        const std::string oldName = static_cast<const char *>(records[0]);
        Rename(records[0], name);
        SetOne(kind, oldName.c_str(), records[0]);
    }
    if (count > 0) {
        QUILBackupConfFreeAll(records, count, kind);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<std::string> parts = fuzz::SplitParts(data, size, 4);
    for (int kind = QUIL_BKP_KIND_NET; kind <= QUIL_BKP_KIND_S3; ++kind) {
        fuzz::WriteRootFile(kFiles[kind], parts[static_cast<size_t>(kind)]);
    }
    for (int kind = QUIL_BKP_KIND_NET; kind <= QUIL_BKP_KIND_S3; ++kind) {
        QUILBackupConfSectionCount(kFiles[kind]);
        StoreAll(kind, "", WrittenForm(parts[static_cast<size_t>(kind)]));
        StoreAll(kind, parts[3], false);
    }
    return 0;
}
