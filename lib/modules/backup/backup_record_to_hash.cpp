// The keys a backup task is stored with, from its record.
#include <cstdio>
#include <cstring>

#include "backup/backup_internal.h"
#include "qlib/base/blocks.h"
#include "qlib/base/raise.h"
#include "quil/backup.h"

namespace quil::backup {

namespace {

using qlib::ListBlock;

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

}  // namespace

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

}  // namespace quil::backup
