// The locked add-or-replace and remove of one iSCSI object's section.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "file/file_kv_internal.h"
#include "iscsi/iscsi_internal.h"
#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "qlib/key_value.h"
#include "quil/iscsi.h"
#include "quil/space.h"

namespace quil::iscsi {

// The target file holds CHAP passwords: readable by its owner only.
const ObjectKind kTargets = {QUIL_ISCSI_TARGET_CONF, QUIL_SPACE_LOCK_ISCSI_TARGET, "target", 0600};
// These kinds share the lock failure label "action", and their files get mode 0644 when Touch
// creates them.
const ObjectKind kLuns = {QUIL_ISCSI_LUN_CONF, QUIL_SPACE_LOCK_ISCSI_LUN, "action", 0644};
const ObjectKind kMappings = {QUIL_ISCSI_MAPPING_CONF, QUIL_SPACE_LOCK_ISCSI_MAPPING, "action", 0644};
const ObjectKind kAcls = {QUIL_ISCSI_ACL_CONF, QUIL_SPACE_LOCK_ISCSI_ACL, "action", 0644};

// Names are built by concatenation: tid 3 gives iSCSI_T3, lid 7 gives iSCSI_L7, and
// MappingSection(3, 7) gives iSCSI_MAP_T3_L7.
std::string TargetSection(int tid) { return "iSCSI_T" + std::to_string(tid); }
std::string LunSection(int lid) { return "iSCSI_L" + std::to_string(lid); }
std::string MappingSection(int tid, int lid) {
    return "iSCSI_MAP_T" + std::to_string(tid) + "_L" + std::to_string(lid);
}
std::string AclPrefix(int tid) { return "iSCSI_ACL_T" + std::to_string(tid) + "_"; }
// The initiator is appended as given, so the name is AclPrefix(tid) followed by it; szInitiator
// must not be null.
std::string AclSection(int tid, const char *szInitiator) { return AclPrefix(tid) + szInitiator; }

KindLock::KindLock(const ObjectKind &kind) : kind_(kind) {
    // The lock is tried with kLockTimeout; only a result of 0 counts as held, and only a held lock
    // is released by the destructor.
    held_ = QUILSpaceLock(kind.lockBit, kLockTimeout) == 0;
    if (!held_) {
        platform::Log(LOG_ERR, "%s:%d failed to lock iscsi %s, quilerr=[0x%04X %s:%d]", QLIB_MODULE, __LINE__,
                      kind.lockName, QLIBCErrGet(), QLIBCErrGetFile(), QLIBCErrGetLine());
    }
}

KindLock::~KindLock() {
    if (held_) {
        QUILSpaceUnlock(kind_.lockBit);
    }
}

// Entries are set in order and the first failure stops the loop, so on false the hash may already
// hold earlier entries.
bool FillHash(QLIBSZHASH **hash, std::initializer_list<Entry> entries) {
    for (const Entry &entry : entries) {
        // Each entry is written as a key=value line, so a carriage return or newline in a value
        // would split it.
        if (entry.value.find_first_of("\r\n") != std::string::npos) {
            platform::Log(LOG_ERR, "%s:%d value of [%s] holds a line break", QLIB_MODULE, __LINE__, entry.key);
            QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
            return false;
        }
        if (QLIBCSzHashSetValue(hash, entry.key, entry.value.c_str()) < 0) {
            return false;
        }
    }
    return true;
}

namespace {

// 1 when the file has the section, 0 when not (or no file), -1 when it
// cannot be read.
int HasSection(const ObjectKind &kind, const std::string &section) {
    // A missing file counts as having no section, which lets removing an absent object succeed.
    if (QLIBCFileExist(kind.file) != 1) {
        return 0;
    }
    qlib::kv::ListBlock sections(QLIBCSzListAlloc(1024));
    if (!sections || QLIBCFileEnumSection(kind.file, sections.address()) < 0) {
        platform::Log(LOG_ERR, "%s:%d Failed to get section: %s from %s, errno=0x%X", QLIB_MODULE, __LINE__,
                      section.c_str(), kind.file, QLIBCErrGet());
        return -1;
    }
    // The whole section list is enumerated and searched by exact name.
    return QLIBCSzListFind(sections.get(), section.c_str()) >= 0 ? 1 : 0;
}

// Creates the file when missing, with the kind's mode.
bool Touch(const ObjectKind &kind) {
    // O_CREAT without O_TRUNC keeps an existing file's content, and kind.mode applies only when
    // the file is created.
    const std::string path = platform::Resolve(kind.file);
    qlib::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kind.mode));
    struct stat st {};
    // A path that opens but is not a regular file, such as a device, is refused as well.
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        platform::Log(LOG_ERR, "%s:%d Failed to touch %s", QLIB_MODULE, __LINE__, kind.file);
        QLIB_RAISE(QLIB_ERR_SIGNAL);
        return false;
    }
    return true;
}

}  // namespace

int PutSection(const ObjectKind &kind, const std::string &section, QLIBSZHASH *hash) {
    KindLock lock(kind);
    if (!lock.held()) {
        return -1;
    }
    // The presence check and the write happen under the same lock hold, so no other holder of this
    // lock can add the section in between.
    const int present = HasSection(kind, section);
    if (present < 0) {
        return -1;
    }
    if (present == 1) {
        // An existing section is rewritten with SetSection; any result other than 1 counts as
        // failure.
        if (QLIBCFileSetSection(kind.file, section.c_str(), nullptr, hash, kKeyFormat) != 1) {
            platform::Log(LOG_ERR, "%s:%d Failed to set section: %s from %s, errno=0x%X", QLIB_MODULE, __LINE__,
                          section.c_str(), kind.file, QLIBCErrGet());
            return -1;
        }
        return 0;
    }
    // Only a new section reaches this point, where the file may not exist yet.
    if (!Touch(kind)) {
        return -1;
    }
    if (QLIBCFileAddSection(kind.file, section.c_str(), hash, kKeyFormat) != 1) {
        platform::Log(LOG_ERR, "%s:%d Failed to add section: %s from %s, errno=0x%X", QLIB_MODULE, __LINE__,
                      section.c_str(), kind.file, QLIBCErrGet());
        return -1;
    }
    return 0;
}

int PutSections(const ObjectKind &kind, const std::vector<Section> &sections) {
    // An empty list writes nothing and takes no lock.
    if (sections.empty()) {
        return 0;
    }
    KindLock lock(kind);
    if (!lock.held()) {
        return -1;
    }
    // The file is touched only when missing; with kAppend, SetSections appends the sections the
    // file lacks and replaces the rest.
    if (QLIBCFileExist(kind.file) != 1 && !Touch(kind)) {
        return -1;
    }
    // contents only borrows each section's hash, so sections must outlive the SetSections call.
    std::vector<qlib::SectionContent> contents;
    contents.reserve(sections.size());
    for (const Section &section : sections) {
        contents.push_back({section.name, section.hash.get()});
    }
    // Any result below 1 counts as failure.
    if (qlib::SetSections(kind.file, contents, kKeyFormat, qlib::AbsentSection::kAppend) < 1) {
        platform::Log(LOG_ERR, "%s:%d Failed to put %zu sections in %s, errno=0x%X", QLIB_MODULE, __LINE__,
                      sections.size(), kind.file, QLIBCErrGet());
        return -1;
    }
    return 0;
}

int DropSectionLocked(const ObjectKind &kind, const std::string &section) {
    const int present = HasSection(kind, section);
    // An absent section or missing file returns 0 and a read failure returns -1, both without
    // touching the file.
    if (present <= 0) {
        return present;
    }
    if (QLIBCFileRemoveSection(kind.file, section.c_str()) != 1) {
        platform::Log(LOG_ERR, "%s:%d Failed to remove section: %s from %s, errno=0x%X", QLIB_MODULE, __LINE__,
                      section.c_str(), kind.file, QLIBCErrGet());
        return -1;
    }
    return 0;
}

int DropSection(const ObjectKind &kind, const std::string &section) {
    KindLock lock(kind);
    // When the lock cannot be taken, KindLock has already logged it.
    return lock.held() ? DropSectionLocked(kind, section) : -1;
}

}  // namespace quil::iscsi
