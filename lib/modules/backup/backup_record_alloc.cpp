// Builds a backup task record of any kind from the task's keys.
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/backup_internal.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/str.h"
#include "quil/backup.h"

namespace quil::backup {

namespace {

// The host tag of one record, taken from the tags of the run of records on
// first use; its failure is logged once per record.
class HostTag {
public:
    explicit HostTag(HostTags &tags) : tags_(tags) {}
    const char *Get() {
        const char *tag = tags_.Get();
        if (tag == nullptr && !logged_) {
            logged_ = true;
            platform::Log(LOG_ERR, "%s:%d QUILBkpCreateHostMac() failed.", QLIB_MODULE, __LINE__);
        }
        return tag;
    }

private:
    HostTags &tags_;
    bool logged_ = false;
};

// The value of a text field whose key is absent, or nullptr when it cannot be made.
const char *DefaultText(const TextField &field, HostTag &hostTag, std::string &scratch) {
    switch (field.def) {
    case TextDefault::kEmpty:
        return "";
    case TextDefault::kLiteral:
        return field.literal;
    case TextDefault::kHostTag:
        return hostTag.Get();
    case TextDefault::kTaskId:
        if (hostTag.Get() == nullptr) {
            return nullptr;
        }
        scratch = std::string(hostTag.Get()) + "_0";
        return scratch.c_str();
    }
    return nullptr;
}

// Copies a value into a field; a value that does not fit is refused.
bool CopyField(char *field, size_t size, const char *value, const char *key, const char *name) {
    const size_t length = std::strlen(value);
    if (length >= size) {
        platform::Log(LOG_ERR, "%s:%d value of [%s] in task [%s] is too long (%zu bytes)", QLIB_MODULE, __LINE__, key,
                      name, length);
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return false;
    }
    std::memcpy(field, value, length + 1);
    return true;
}

}  // namespace

const char *HostTags::Get() {
    if (!tried_) {
        tried_ = true;
        char buf[QUIL_BKP_TEXT_LEN];
        if (QUILBkpCreateHostMac(buf, sizeof buf) == 0) {
            tag_ = buf;
            ok_ = true;
        }
    }
    return ok_ ? tag_.c_str() : nullptr;
}

void *RecordAlloc(const Kind &kind, const char *szName, const QLIBSZHASH *pHash) {
    HostTags tags;
    return RecordAlloc(kind, szName, pHash, tags);
}

void *RecordAlloc(const Kind &kind, const char *szName, const QLIBSZHASH *pHash, HostTags &tags) {
    if (szName == nullptr || *szName == '\0' || pHash == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    qlib::MallocPtr<char> record(static_cast<char *>(std::calloc(1, kind.recordSize)));
    if (!record) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return nullptr;
    }
    if (!CopyField(record.get(), QUIL_BKP_NAME_LEN, szName, "name", szName)) {
        return nullptr;
    }
    HostTag hostTag(tags);
    std::string scratch;
    for (const TextField &field : kind.texts) {
        const char *value = QLIBCSzHashGetValue(pHash, field.key);
        if (value == nullptr) {
            value = DefaultText(field, hostTag, scratch);
        }
        if (value == nullptr) {
            QLIB_RAISE(QLIB_ERR_NOT_FOUND);
            return nullptr;
        }
        if (!CopyField(record.get() + field.offset, field.size, value, field.key, szName)) {
            return nullptr;
        }
    }
    for (const IntField &field : kind.ints) {
        const char *value = QLIBCSzHashGetValue(pHash, field.key);
        // Read as atoi reads it; a number beyond an int reads as absent.
        const int number =
            value != nullptr ? qlib::ParseLeadingNumber<int>(value).value_or(field.absent) : field.absent;
        std::memcpy(record.get() + field.offset, &number, sizeof number);
    }
    if (!kind.hooks.read(record.get(), pHash)) {
        return nullptr;
    }
    return record.release();
}

}  // namespace quil::backup
