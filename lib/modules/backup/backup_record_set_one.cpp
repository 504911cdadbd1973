// Stores one backup task of any kind from its record.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "backup/backup_internal.h"
#include "file/file_kv_internal.h"
#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "quil/backup.h"

namespace quil::backup {

namespace {

using qlib::kv::HashBlock;
using qlib::kv::ListBlock;

// Is `section` one of the file's tasks? -1 when the file cannot be read.
int HasSection(const char *file, const char *section) {
    // A null or empty name is never a section, so passing no old name counts as "not stored".
    if (section == nullptr || *section == '\0') {
        return 0;
    }
    struct stat st {};
    // A missing file holds no task; any other stat failure falls through to the enumeration, which
    // returns -1 when the file cannot be read.
    if (stat(platform::Resolve(file).c_str(), &st) != 0 && errno == ENOENT) {
        return 0;
    }
    ListBlock sections(QLIBCSzListAlloc(1024));
    if (!sections || QLIBCFileEnumSection(file, sections.address()) < 0) {
        return -1;
    }
    return QLIBCSzListFind(sections.get(), section) >= 0 ? 1 : 0;
}

}  // namespace

// The section to replace is found under the old name first, then under the record's own name, and
// a new section is added when neither exists. Renaming "A" to "B" finds "A", keeps the keys of "A"
// that the record does not know, and rewrites that section as "B".
int RecordSetOne(const Kind &kind, const char *szOldName, const void *record) {
    if (record == nullptr || *RecordName(record) == '\0' || BreaksLine(RecordName(record))) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const char *name = RecordName(record);
    const int oldExists = HasSection(kind.file, szOldName);
    // The new name is looked up only when the old name is not stored.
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
    // The stored keys are read so that RecordToHash can keep the ones the record does not know;
    // with no stored task they stay empty.
    if ((stored != nullptr && QLIBCFileGetSection(kind.file, stored, storedKeys.address()) < 0) ||
        !RecordToHash(kind, record, storedKeys.get(), hash.address())) {
        return -1;
    }
    if (stored != nullptr) {
        // A task stored as it is needs no rewrite: the file keeps its bytes.
        if (std::strcmp(stored, name) == 0 && SameKeys(hash.get(), storedKeys.get())) {
            return 0;
        }
        // Success is reported as exactly 1; any other result is a failure.
        if (QLIBCFileSetSection(kind.file, stored, name, hash.get(), kKeyFormat) != 1) {
            platform::Log(LOG_ERR,
                          "%s:%d QLIBCFileSetSection() failed!! szFile=[%s], old_section=[%s], new_section=[%s], "
                          "errno=[0x%04X]",
                          QLIB_MODULE, __LINE__, kind.file, stored, name, QLIBCErrGet());
            return -1;
        }
        return 0;
    }
    // The file is created before adding, so a new task file is readable by its owner only.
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
