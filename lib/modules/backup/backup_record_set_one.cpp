// Stores one backup task of any kind from its record.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "backup/backup_internal.h"
#include "file/file_kv_internal.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "platform/path.h"
#include "qlib/file.h"
#include "quil/backup.h"

namespace quil::backup {

namespace {

using qlib::kv::HashBlock;
using qlib::kv::ListBlock;

// Is the key one that the record writes (or replaces)?
bool RecordKey(const Kind &kind, const char *key) {
    for (const TextField &field : kind.texts) {
        if (std::strcmp(field.key, key) == 0) {
            return true;
        }
    }
    for (const IntField &field : kind.ints) {
        if (std::strcmp(field.key, key) == 0) {
            return true;
        }
    }
    for (const char *special : kind.specialKeys) {
        if (std::strcmp(special, key) == 0) {
            return true;
        }
    }
    return false;
}

// Adds the stored keys that the record does not know, sorted by key.
bool KeepStoredKeys(const Kind &kind, const QLIBSZHASH *stored, QLIBSZHASH **hash) {
    ListBlock keys(QLIBCSzListAlloc(1024));
    if (!keys || QLIBCSzHashEnumKey(stored, keys.address()) < 0) {
        return false;
    }
    QLIBCSzListSort(keys.get(), QLIB_LIST_SORT_BYTES);
    for (int i = 0; i < keys->nItem; ++i) {
        const char *key = QLIBCSzListGet(keys.get(), i);
        if (!RecordKey(kind, key) && QLIBCSzHashGetValue(*hash, key) == nullptr &&
            QLIBCSzHashSetValue(hash, key, QLIBCSzHashGetValue(stored, key)) < 0) {
            return false;
        }
    }
    return true;
}

// A text that would break the line format (a newline ends the key line).
bool BreaksLine(const char *text) { return std::strpbrk(text, "\r\n") != nullptr; }

// Is `section` one of the file's tasks? -1 when the file cannot be read.
int HasSection(const char *file, const char *section) {
    if (section == nullptr || *section == '\0') {
        return 0;
    }
    struct stat st {};
    if (stat(platform::Resolve(file).c_str(), &st) != 0 && errno == ENOENT) {
        return 0;
    }
    ListBlock sections(QLIBCSzListAlloc(1024));
    if (!sections || QLIBCFileEnumSection(file, sections.address()) < 0) {
        return -1;
    }
    return QLIBCSzListFind(sections.get(), section) >= 0 ? 1 : 0;
}

// Creates a missing task file, readable by its owner only: tasks hold
// passwords and keys.
bool EnsureFile(const char *file) {
    const std::string path = platform::Resolve(file);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        return true;
    }
    if (errno != ENOENT) {
        platform::Log(LOG_ERR, "%s:%d Failed to stat file [%s], errno=[%d/%m]", QLIB_MODULE, __LINE__, file, errno);
        QLIB_RAISE(QLIB_ERR_STAT);
        return false;
    }
    qlib::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
        platform::Log(LOG_ERR, "%s:%d Failed to open file [%s], errno=[%d/%m]", QLIB_MODULE, __LINE__, file, errno);
        QLIB_RAISE(QLIB_ERR_OPEN);
        return false;
    }
    return true;
}

// The task's keys: every key of the record, an empty text included (a task
// always carries its whole form: a local task of a release without shares
// holds an empty "bkp_folders", which tells that it has no share list to
// convert), then the keys that only the stored task holds, in key order, so
// that storing the same task again writes the same bytes.
bool RecordToHash(const Kind &kind, const void *record, const QLIBSZHASH *stored, QLIBSZHASH **hash) {
    const char *base = static_cast<const char *>(record);
    for (const TextField &field : kind.texts) {
        const char *value = base + field.offset;
        if (BreaksLine(value)) {
            platform::Log(LOG_ERR, "%s:%d value of [%s] holds a line break", QLIB_MODULE, __LINE__, field.key);
            QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
            return false;
        }
        if (QLIBCSzHashSetValue(hash, field.key, value) < 0) {
            return false;
        }
    }
    for (const IntField &field : kind.ints) {
        int number = 0;
        std::memcpy(&number, base + field.offset, sizeof number);
        char text[16];
        std::snprintf(text, sizeof text, "%d", number);
        if (QLIBCSzHashSetValue(hash, field.key, text) < 0) {
            return false;
        }
    }
    if (!kind.hooks.write(record, hash)) {
        return false;
    }
    return KeepStoredKeys(kind, stored, hash);
}

// Do both hold the same keys with the same values?
bool SameKeys(const QLIBSZHASH *a, const QLIBSZHASH *b) {
    if (a->nItem != b->nItem) {
        return false;
    }
    ListBlock keys(QLIBCSzListAlloc(1024));
    if (!keys || QLIBCSzHashEnumKey(a, keys.address()) < 0) {
        return false;
    }
    for (int i = 0; i < keys->nItem; ++i) {
        const char *key = QLIBCSzListGet(keys.get(), i);
        const char *other = QLIBCSzHashGetValue(b, key);
        if (other == nullptr || std::strcmp(other, QLIBCSzHashGetValue(a, key)) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

int RecordSetOne(const Kind &kind, const char *szOldName, const void *record) {
    if (record == nullptr || *RecordName(record) == '\0' || BreaksLine(RecordName(record))) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const char *name = RecordName(record);
    const int oldExists = HasSection(kind.file, szOldName);
    const int nameExists = oldExists == 1 ? 0 : HasSection(kind.file, name);
    if (oldExists < 0 || nameExists < 0) {
        return -1;
    }
    const char *stored = oldExists == 1 ? szOldName : nameExists == 1 ? name : nullptr;
    HashBlock storedKeys(QLIBCSzHashAlloc(1024));
    HashBlock hash(QLIBCSzHashAlloc(1024));
    if (!storedKeys || !hash) {
        return -1;
    }
    if ((stored != nullptr && QLIBCFileGetSection(kind.file, stored, storedKeys.address()) < 0) ||
        !RecordToHash(kind, record, storedKeys.get(), hash.address())) {
        return -1;
    }
    if (stored != nullptr) {
        // A task stored as it is needs no rewrite: the file keeps its bytes.
        if (std::strcmp(stored, name) == 0 && SameKeys(hash.get(), storedKeys.get())) {
            return 0;
        }
        if (QLIBCFileSetSection(kind.file, stored, name, hash.get(), kKeyFormat) != 1) {
            platform::Log(LOG_ERR,
                          "%s:%d QLIBCFileSetSection() failed!! szFile=[%s], old_section=[%s], new_section=[%s], "
                          "errno=[0x%04X]",
                          QLIB_MODULE, __LINE__, kind.file, stored, name, QLIBCErrGet());
            return -1;
        }
        return 0;
    }
    if (!EnsureFile(kind.file)) {
        return -1;
    }
    if (QLIBCFileAddSection(kind.file, name, hash.get(), kKeyFormat) != 1) {
        platform::Log(LOG_ERR, "%s:%d QLIBCFileAddSection() failed!! szFile=[%s], section=[%s], errno=[0x%04X]",
                      QLIB_MODULE, __LINE__, kind.file, name, QLIBCErrGet());
        return -1;
    }
    return 0;
}

}  // namespace quil::backup
