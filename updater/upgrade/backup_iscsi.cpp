// The upgrade step of iSCSI targets: the one old target file becomes the
// files of targets, LUNs, mappings and access entries.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "qlib/base/blocks.h"
#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"
#include "qlib/str.h"
#include "quil/iscsi.h"
#include "updater/common/log.h"
#include "updater/upgrade/backup.h"

namespace {

using qlib::HashBlock;
using qlib::ListBlock;

constexpr const char *kOldTargets = "/etc/iscsitrg.conf";
constexpr const char *kOldTargetsDone = "/etc/iscsitrg.conf.bak";
// The access entry every migrated target gets: any initiator, full access.
constexpr const char *kDefaultAcl = "iqn.2000-01.com.quil:default.acl";
constexpr int kDefaultAclAuthority = 3;
constexpr int kLowestTid = 1;
constexpr int kHighestTid = 256;

constexpr const char *kRequiredKeys[] = {"tid",      "name",     "enabled",         "rootpath",
                                         "bytes",    "authen",   "username",        "password",
                                         "mutual",   "mutual_username", "mutual_password", "hdr_chksum",
                                         "data_chksum", "send_seg_bytes", "recv_seg_bytes"};

bool IsYes(const char *value) { return value != nullptr && strcasecmp(value, "yes") == 0; }
bool IsNo(const char *value) { return value != nullptr && strcasecmp(value, "no") == 0; }

template <size_t N>
void Copy(char (&field)[N], const char *value) {
    std::snprintf(field, N, "%s", value != nullptr ? value : "");
}

// The numbers of one old section, each checked against its field: a value
// that is no whole decimal number, or that its field cannot hold, is refused
// rather than wrapped or saturated.
struct SectionNumbers {
    int tid = 0;
    int recvSegBytes = 0;
    int sendSegBytes = 0;
    int maxSessions = 1;  // when absent
    int mappedLun = 0;    // when absent
    uint64_t bytes = 0;
};

class Migration {
public:
    explicit Migration(int maxTargets) : maxTargets_(maxTargets) {}

    // Reads one section and takes its target in; false ends the whole step
    // (no target names left).
    bool Section(const char *section, int index);
    // Adds the targets taken in, with their access entries, LUNs and
    // mappings: one rewrite of each of the four files.
    void AddAll();
    bool failed() const { return failed_; }

private:
    const char *Get(const char *key) const { return QLIBCSzHashGetValue(keys_.get(), key); }
    // The section's numbers; nullopt (logged) when one is refused.
    std::optional<SectionNumbers> Numbers() const;
    // False (logged) when the LUN's root path leaves its volume or device.
    bool RootPathStaysInPlace() const;
    bool MigratedName(int tid, char (&name)[256]) const;
    bool AlreadyMigrated(int tid) const;
    // 1: a name was chosen, 0: this section is skipped, -1: names exhausted.
    int ChooseName(char (&name)[256]);
    void Fill(const SectionNumbers &numbers, QUILISCSITARGET &target, QUILISCSILUN &lun) const;
    // The last target taken in with that number, or nullptr; whether one
    // has that name.
    const QUILISCSITARGET *Taken(int tid) const;
    bool TakenName(const char *name) const;
    // Removes the targets taken in (with their access entries) and, as
    // asked, their LUNs, after a later file failed.
    void RollBack(bool luns);

    int maxTargets_;
    int counter_ = 1;
    bool failed_ = false;
    HashBlock keys_{QLIBCSzHashAlloc(1024)};
    // The targets of the sections read, to be added.
    std::vector<QUILISCSITARGET> targets_;
    std::vector<QUILISCSILUN> luns_;
    std::vector<quil::iscsi::Mapping> mappings_;
};

std::optional<SectionNumbers> Migration::Numbers() const {
    SectionNumbers numbers;
    bool refused = false;
    // A required key must hold a number; an optional one that is absent or
    // empty keeps its default.
    const auto read = [&](const char *key, auto &field, bool required) {
        using Field = std::remove_reference_t<decltype(field)>;
        const char *text = Get(key);
        if (!required && (text == nullptr || *text == '\0')) {
            return;
        }
        const std::optional<Field> value = qlib::ParseNumber<Field>(text != nullptr ? text : "", 0);
        if (!value) {
            UPDT_LOG(LOG_ERR, "Failed, In-Valid %s [%s] of %s in %s", key, text != nullptr ? text : "", Get("name"),
                     kOldTargets);
            refused = true;
            return;
        }
        field = *value;
    };
    read("recv_seg_bytes", numbers.recvSegBytes, true);
    read("send_seg_bytes", numbers.sendSegBytes, true);
    read("max_sessions", numbers.maxSessions, false);
    read("lun", numbers.mappedLun, false);
    read("bytes", numbers.bytes, true);
    return refused ? std::nullopt : std::optional<SectionNumbers>(numbers);
}

bool Migration::RootPathStaysInPlace() const {
    if (QUILIscsiLunPathKind(Get("rootpath")) == QUIL_ISCSI_LUN_BAD_PATH) {
        UPDT_LOG(LOG_ERR, "Failed, root path [%s] of %s in %s leaves its volume", Get("rootpath"), Get("name"),
                 kOldTargets);
        return false;
    }
    return true;
}

// The name of this section's target in the new target file: its section
// there, with the same IQN. False when there is none. A target taken in from
// an earlier section counts as in the file.
bool Migration::MigratedName(int tid, char (&name)[256]) const {
    if (const QUILISCSITARGET *taken = Taken(tid); taken != nullptr) {
        if (std::strcmp(taken->iqn, Get("name")) != 0) {
            return false;
        }
        std::snprintf(name, sizeof name, "%s", taken->name);
        return true;
    }
    if (QLIBCFileExist(QUIL_ISCSI_TARGET_CONF) != 1) {
        return false;
    }
    const std::string target = "iSCSI_T" + std::to_string(tid);
    const qlib::KeyRead iqn = qlib::ReadSectionValue(QUIL_ISCSI_TARGET_CONF, target, "iqn");
    if (!iqn.found() || iqn.value() != Get("name")) {
        return false;
    }
    const qlib::KeyRead stored = qlib::ReadSectionValue(QUIL_ISCSI_TARGET_CONF, target, "name");
    std::snprintf(name, sizeof name, "%s", stored.value().c_str());
    return stored.found() && name[0] != '\0';
}

const QUILISCSITARGET *Migration::Taken(int tid) const {
    const auto last =
        std::find_if(targets_.rbegin(), targets_.rend(), [&](const QUILISCSITARGET &t) { return t.tid == tid; });
    return last != targets_.rend() ? &*last : nullptr;
}

bool Migration::TakenName(const char *name) const {
    return std::any_of(targets_.begin(), targets_.end(),
                       [&](const QUILISCSITARGET &t) { return std::strcmp(t.name, name) == 0; });
}

// A target of an earlier, interrupted run: its target section and its
// mapping are in place; or one taken in from an earlier section (its
// mapping is added with it).
bool Migration::AlreadyMigrated(int tid) const {
    if (Taken(tid) != nullptr) {
        char name[256] = {};
        return MigratedName(tid, name);
    }
    char name[256] = {};
    const std::string mapping = "iSCSI_MAP_T" + std::to_string(tid) + "_L" + std::to_string(tid);
    return MigratedName(tid, name) && QLIBCFileExist(QUIL_ISCSI_MAPPING_CONF) == 1 &&
           qlib::ReadSectionValue(QUIL_ISCSI_MAPPING_CONF, mapping, "lid").found();
}

int Migration::ChooseName(char (&name)[256]) {
    for (;;) {
        std::snprintf(name, sizeof name, "Target-%d", counter_);
        const int exists = TakenName(name) ? 1 : QUILIscsiIsTargetNameExist(name);
        if (exists < 0) {
            UPDT_LOG(LOG_ERR, "Failed to Check target Name:%s Exist or Not", name);
            failed_ = true;
            return 0;
        }
        if (exists == 0) {
            return 1;
        }
        if (++counter_ > maxTargets_) {
            UPDT_LOG(LOG_ERR, "Failed to generate Target Name for %s in %s, targetNameIndex:%d exceed max_targets:%d",
                     Get("name"), kOldTargets, counter_, maxTargets_);
            failed_ = true;
            return -1;
        }
    }
}

void Migration::Fill(const SectionNumbers &numbers, QUILISCSITARGET &t, QUILISCSILUN &l) const {
    const int tid = numbers.tid;
    t.tid = tid;
    t.enabled = IsYes(Get("enabled"));
    t.hdr_chksum = IsYes(Get("hdr_chksum"));
    t.data_chksum = IsYes(Get("data_chksum"));
    Copy(t.iqn, Get("name"));
    t.recv_seg_bytes = numbers.recvSegBytes;
    t.send_seg_bytes = numbers.sendSegBytes;
    t.max_sessions = numbers.maxSessions;
    t.auth = IsNo(Get("authen")) ? QUIL_ISCSI_AUTH_NONE
             : IsNo(Get("mutual")) ? QUIL_ISCSI_AUTH_CHAP
                                   : QUIL_ISCSI_AUTH_MUTUAL_CHAP;
    if (t.auth != QUIL_ISCSI_AUTH_NONE) {
        Copy(t.username, Get("username"));
        Copy(t.password, Get("password"));
    }
    if (t.auth == QUIL_ISCSI_AUTH_MUTUAL_CHAP) {
        Copy(t.mutual_username, Get("mutual_username"));
        Copy(t.mutual_password, Get("mutual_password"));
    }
    l.lid = tid;
    l.pre_alloc = IsYes(Get("pre_alloc"));
    l.size = numbers.bytes;
    Copy(l.name, Get("name"));
    Copy(l.rootpath, Get("rootpath"));
}

void Migration::RollBack(bool luns) {
    for (const QUILISCSITARGET &t : targets_) {
        if (QUILIscsiConfTargetRemove(&t) != 0) {
            UPDT_LOG(LOG_ERR, "Failed to RollBack target tid:%d", t.tid);
        }
    }
    for (const QUILISCSILUN &l : luns_) {
        if (luns && QUILIscsiConfLunRemove(&l) != 0) {
            UPDT_LOG(LOG_ERR, "Failed to RollBack lun lid:%d", l.lid);
        }
    }
    failed_ = true;
}

// The targets go first, then their access entries, their LUNs and their
// mappings, each kind in one rewrite of its file. A run cut in between
// leaves targets without mappings, which the next run adds again under
// their names; what was added is taken back when a later file fails.
void Migration::AddAll() {
    if (targets_.empty()) {
        return;
    }
    if (quil::iscsi::TargetsAdd(targets_) != 0) {
        for (const QUILISCSITARGET &t : targets_) {
            UPDT_LOG(LOG_ERR, "Failed to Update target tid:%d, iqn:%s", t.tid, t.iqn);
        }
        failed_ = true;
        return;
    }
    std::vector<quil::iscsi::Acl> acls;
    for (const QUILISCSITARGET &t : targets_) {
        acls.push_back({t.tid, kDefaultAcl, kDefaultAclAuthority});
    }
    if (quil::iscsi::AclsAdd(acls) != 0) {
        for (const QUILISCSITARGET &t : targets_) {
            UPDT_LOG(LOG_ERR, "Failed to Update acl of target tid:%d", t.tid);
        }
        RollBack(false);
        return;
    }
    if (quil::iscsi::LunsAdd(luns_) != 0) {
        for (const QUILISCSILUN &l : luns_) {
            UPDT_LOG(LOG_ERR, "Failed to Update lun lid:%d name:%s", l.lid, l.name);
        }
        RollBack(false);
        return;
    }
    if (quil::iscsi::MappingsAdd(mappings_) != 0) {
        for (const quil::iscsi::Mapping &m : mappings_) {
            UPDT_LOG(LOG_ERR, "Failed to Update mapping lun lid:%d to target tid:%d as mapped_lun:%d", m.lid, m.tid,
                     m.lun);
        }
        RollBack(true);
    }
}

bool Migration::Section(const char *section, int index) {
    if (!keys_ || !QLIBCSzHashClear(keys_.get()) || QLIBCFileGetSection(kOldTargets, section, keys_.address()) < 0) {
        UPDT_LOG(LOG_ERR, "Failed to get section '%s' of %s, errno=0X%X", section, kOldTargets, QLIBCErrGet());
        return true;
    }
    for (size_t k = 0; k < std::size(kRequiredKeys); ++k) {
        if (Get(kRequiredKeys[k]) == nullptr) {
            UPDT_LOG(LOG_ERR, "Failed to get %s in %s, the %d section %d item is NULL, errno=0X%X", kRequiredKeys[k],
                     kOldTargets, index, static_cast<int>(k), QLIBCErrGet());
            return true;
        }
    }
    const std::optional<int> tid = qlib::ParseNumber<int>(Get("tid"), kLowestTid, kHighestTid);
    if (!tid) {
        UPDT_LOG(LOG_ERR, "Failed, In-Valid tid %s, for %s in %s", Get("tid"), "", kOldTargets);
        return true;
    }
    // A section with a number its field cannot hold, or a LUN outside its
    // volume, is left out and keeps the old file for the administrator.
    std::optional<SectionNumbers> numbers = Numbers();
    if (!numbers || !RootPathStaysInPlace()) {
        failed_ = true;
        return true;
    }
    numbers->tid = *tid;
    if (AlreadyMigrated(*tid)) {
        return true;
    }
    QUILISCSITARGET target{};
    QUILISCSILUN lun{};
    // A target that an interrupted run added without its mapping is added
    // again under its name: choosing one would find that name taken by the
    // target itself and move this and every later target to the next number.
    if (!MigratedName(*tid, target.name)) {
        const int named = ChooseName(target.name);
        if (named <= 0) {
            return named == 0;
        }
    }
    Fill(*numbers, target, lun);
    if (QUILIscsiLunPathKind(lun.rootpath) == QUIL_ISCSI_LUN_UNKNOWN) {
        UPDT_LOG(LOG_ERR, "unknown device type: [%s]", lun.rootpath);
        return true;
    }
    targets_.push_back(target);
    luns_.push_back(lun);
    mappings_.push_back({target.tid, lun.lid, numbers->mappedLun});
    return true;
}

int MigrateTargets() {
    if (QLIBCFileExist(kOldTargets) != 1) {
        return 0;  // no targets of an old release, or migrated before
    }
    ListBlock sections(QLIBCSzListAlloc(1024));
    if (!sections) {
        UPDT_LOG(LOG_ERR, "Failed to QLIBCSzListAlloc, errno=0X%X", QLIBCErrGet());
        return -1;
    }
    if (QLIBCFileEnumSection(kOldTargets, sections.address()) < 0) {
        UPDT_LOG(LOG_ERR, "Failed to QLIBCFileEnumSection %s, errno=0X%X", kOldTargets, QLIBCErrGet());
        return -1;
    }
    const qlib::KeyRead max = qlib::settings::Get("max_iscsitrgs");
    if (max.unreadable()) {
        UPDT_LOG(LOG_ERR, "Failed to get max_iscsitrgs from %s", QLIB_INFO_FILE);
        return -1;
    }
    // A whole decimal number; anything else, a number beyond an int too,
    // counts as an absent key.
    const int maxTargets = qlib::ParseNumber<int>(max.value()).value_or(0);
    if (maxTargets < 1) {
        UPDT_LOG(LOG_ERR, "INVALID VALUE max_iscsitrgs:%d", maxTargets);
        return -1;
    }
    Migration migration(maxTargets);
    for (int i = 0; i < sections->nItem; ++i) {
        if (!migration.Section(QLIBCSzListGet(sections.get(), i), i)) {
            migration.AddAll();  // the targets named before the names ran out
            return -1;
        }
    }
    migration.AddAll();
    // The old file is what a later run migrates the failed targets from: it
    // is retired only when every target is in the new files.
    if (migration.failed()) {
        return -1;
    }
    if (QLIBCFileRename(kOldTargets, kOldTargetsDone) != 0) {
        UPDT_LOG(LOG_ERR, "Failed to Re-Name %s to %s", kOldTargets, kOldTargetsDone);
        return -1;
    }
    return 0;
}

}  // namespace

int UpdateMigrateISCSIConf() {
    const int result = MigrateTargets();
    UPDT_LOG(LOG_ERR, "%s, err=%d", "UpdateMigrateISCSIConf", result);
    return result;
}
