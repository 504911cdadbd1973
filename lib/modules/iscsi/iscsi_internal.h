// What the iSCSI configuration operations share: the object kinds (file,
// lock bit) and the locked add-or-replace and remove of one section.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "qlib/base/blocks.h"
#include "qlib/hash.h"

namespace quil::iscsi {

struct ObjectKind {
    const char *file;
    unsigned lockBit;
    const char *lockName;  // "target" or "action", for the lock failure message
    unsigned mode;         // of a new file
};

extern const ObjectKind kTargets;
extern const ObjectKind kLuns;
extern const ObjectKind kMappings;
extern const ObjectKind kAcls;

inline constexpr const char *kKeyFormat = "\t%s=%s\n";
inline constexpr int kLockTimeout = 10;

// Section names.
std::string TargetSection(int tid);
std::string LunSection(int lid);
std::string MappingSection(int tid, int lid);
std::string AclPrefix(int tid);
std::string AclSection(int tid, const char *szInitiator);

// Holds an object kind's storage-space lock for a scope.
class KindLock {
public:
    explicit KindLock(const ObjectKind &kind);
    ~KindLock();
    KindLock(const KindLock &) = delete;
    KindLock &operator=(const KindLock &) = delete;
    bool held() const { return held_; }

private:
    const ObjectKind &kind_;
    bool held_ = false;
};

// Sets the hash's entries; false when one is refused (a line break) or the
// hash cannot grow.
struct Entry {
    const char *key;
    std::string value;
};
bool FillHash(QLIBSZHASH **hash, std::initializer_list<Entry> entries);

// Adds the section, or replaces it when the file has it, under the kind's lock.
int PutSection(const ObjectKind &kind, const std::string &section, QLIBSZHASH *hash);

// One object's section: its name and its key lines.
struct Section {
    std::string name;
    qlib::HashBlock hash{nullptr};
};
// PutSection for many sections of one kind, in order, in one rewrite of the
// kind's file under one hold of its lock. 0 or -1 (the file then as it was).
int PutSections(const ObjectKind &kind, const std::vector<Section> &sections);

// Makes each object's section with `make` (false: refused, logged) and puts
// them all with PutSections; nothing is written when one is refused.
template <typename Object, typename Make>
int PutObjects(const ObjectKind &kind, const std::vector<Object> &objects, Make make) {
    std::vector<Section> sections(objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        if (!make(objects[i], &sections[i])) {
            return -1;
        }
    }
    return PutSections(kind, sections);
}
// Removes the section when the file has it; the caller holds the kind's lock.
int DropSectionLocked(const ObjectKind &kind, const std::string &section);
// The same, taking the kind's lock.
int DropSection(const ObjectKind &kind, const std::string &section);

inline const char *YesNo(int flag) { return flag != 0 ? "yes" : "no"; }

}  // namespace quil::iscsi
