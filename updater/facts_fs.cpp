// Mount points and file-system facts from the mount table and statfs.
#include <linux/magic.h>
#include <mntent.h>
#include <sys/vfs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/path.h"
#include "qlib/base/raii.h"
#include "updater/common/log.h"
#include "updater/facts.h"

namespace {

// Closes with endmntent, the counterpart of setmntent, so every return path of the enumerators
// releases the table.
struct MountTableCloser {
    void operator()(FILE *fp) const { endmntent(fp); }
};
using MountTable = std::unique_ptr<FILE, MountTableCloser>;

MountTable OpenMountTable() { return MountTable(setmntent(platform::Resolve(kMountTable).c_str(), "r")); }

// File systems whose numbers the kernel's header does not name.
constexpr unsigned long kNtfsMagic = 0x5346544E;      // "NTFS"
constexpr unsigned long kHfsPlusMagic = 0x482B;        // "H+"
constexpr unsigned long kUnnamedMagic = 0x25521814;    // counted as kind 0

// The file-system kind code of a mount, or -1 for a kind left out.
int FileSystemKind(std::string_view type, long magic) {
    // ext4 is told apart by its type name because it shares the superblock magic of ext2 and ext3,
    // which fall to kind 2.
    if (type == "ext4") {
        return 3;
    }
    // Only the low 32 bits are compared, so a magic with its top bit set, such as CIFS's
    // 0xFF534D42, still matches when it arrives sign-extended.
    switch (static_cast<unsigned long>(magic) & 0xFFFFFFFFul) {
        case MSDOS_SUPER_MAGIC: return 1;
        case EXT2_SUPER_MAGIC: case NFS_SUPER_MAGIC: case TMPFS_MAGIC: return 2;
        case kNtfsMagic: case FUSE_SUPER_MAGIC: return 4;
        case CIFS_SUPER_MAGIC: return 5;
        case kHfsPlusMagic: return 6;
        case ISOFS_SUPER_MAGIC: return 7;
        case UDF_SUPER_MAGIC: return 8;
        case kUnnamedMagic: return 0;
        default: return -1;
    }
}

bool KeptByMode(const char *options, int mode) {
    if (mode == kFsPathAny) {
        return true;
    }
    const std::string_view opts(options);
    // Only the start of the options is looked at: with kFsPathReadOnly alone, "rw,relatime" is
    // dropped; with both bits, any ro or rw mount is kept.
    return (opts.starts_with("ro") && (mode & kFsPathReadOnly)) || (opts.starts_with("rw") && (mode & kFsPathReadWrite));
}

// Index of the asked path equal to `dir`, searching from `from` with wrap-around.
int FindAsked(const QLIBSZLIST *pPaths, const char *dir, int from) {
    // n must be above zero for the modulo; FSInfoGetAll skips every entry when it asked for
    // nothing.
    const int n = pPaths->nItem;
    for (int k = 0; k < n; ++k) {
        const int i = (from + k) % n;
        if (std::strcmp(QLIBCSzListGet(pPaths, i), dir) == 0) {
            return i;
        }
    }
    return -1;
}

// Fills a description from a mount entry; false when it is to be left out.
bool Describe(const mntent &entry, FS_INFO *pInfo) {
    std::snprintf(pInfo->szPath, sizeof pInfo->szPath, "%s", entry.mnt_dir);
    std::snprintf(pInfo->szDevice, sizeof pInfo->szDevice, "%s", entry.mnt_fsname);
    pInfo->access = std::string_view(entry.mnt_opts).starts_with("ro") ? 2 : 1;
    struct statfs st {};
    if (statfs(platform::Resolve(entry.mnt_dir).c_str(), &st) != 0) {
        UPDT_LOG(LOG_ERR, "Failed to statfs %s", entry.mnt_dir);
        return false;
    }
    // Bytes free to unprivileged users: 1000 blocks of 4096 bytes give 4096000.
    pInfo->ullAvail = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_bsize);
    pInfo->ullTotal = static_cast<uint64_t>(st.f_blocks) * static_cast<uint64_t>(st.f_bsize);
    pInfo->type = FileSystemKind(entry.mnt_type, st.f_type);
    return pInfo->type >= 0;
}

void FreeAll(FS_INFO **ppInfo, int n) {
    for (int i = 0; i < n; ++i) {
        std::free(ppInfo[i]);
    }
    std::free(ppInfo);
}

}  // namespace

int QUILFSPathEnum(const FS_PATH_FILTER *pFilter, QLIBSZLIST **ppList) {
    if (ppList == nullptr || *ppList == nullptr) {
        UPDT_LOG(LOG_ERR, "bad parameter");
        return -1;
    }
    MountTable table = OpenMountTable();
    if (!table) {
        UPDT_LOG(LOG_ERR, "Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    const char *prefix = pFilter != nullptr ? pFilter->szPrefix : nullptr;
    const int mode = pFilter != nullptr ? pFilter->mode : kFsPathAny;
    while (const mntent *entry = getmntent(table.get())) {
        // The prefix is a plain string start, so "/volume1" also keeps "/volume10"; aufs mounts
        // are always skipped.
        if (std::strcmp(entry->mnt_type, "aufs") == 0 ||
            (prefix != nullptr && !std::string_view(entry->mnt_dir).starts_with(prefix)) ||
            !KeptByMode(entry->mnt_opts, mode)) {
            continue;
        }
        // A failed push returns -1 and leaves the mount points pushed so far in the list.
        if (QLIBCSzListPush(ppList, entry->mnt_dir) < 0) {
            return -1;
        }
    }
    // Success is 0, not the number of entries added.
    return 0;
}

uint64_t QUILFSGetAvailSize(const char *szPath) {
    if (szPath == nullptr) {
        // Null gives 0, the same as a failed statfs, so callers cannot tell the two apart.
        platform::Log(LOG_ERR, "%s(%d)bad parameter", __func__, __LINE__);
        return 0;
    }
    struct statfs st {};
    if (statfs(platform::Resolve(szPath).c_str(), &st) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_bsize);
}

int FSInfoGetAll(const QLIBSZLIST *pPaths, FS_INFO ***pppInfo) {
    if (pPaths == nullptr || pppInfo == nullptr) {
        UPDT_LOG(LOG_ERR, "bad parameter");
        return -1;
    }
    MountTable table = OpenMountTable();
    if (!table) {
        UPDT_LOG(LOG_ERR, "Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    const int nAsked = pPaths->nItem;
    // At least one slot is allocated, so an empty request still gets a non-null array.
    auto **slots = static_cast<FS_INFO **>(std::calloc(nAsked > 0 ? nAsked : 1, sizeof(FS_INFO *)));
    if (slots == nullptr) {
        UPDT_LOG(LOG_ERR, "Failed to calloc for FS_INFO pointer array");
        return -1;
    }
    int found = 0;
    int next = 0;
    while (const mntent *entry = getmntent(table.get())) {
        if (nAsked == 0 || std::strcmp(entry->mnt_type, "aufs") == 0) {
            continue;
        }
        const int slot = FindAsked(pPaths, entry->mnt_dir, next);
        if (slot < 0) {
            continue;
        }
        // Searching on after the last match lets an asked path listed twice take its slots in
        // turn.
        next = (slot + 1) % nAsked;
        auto *info = static_cast<FS_INFO *>(std::calloc(1, sizeof(FS_INFO)));
        if (info == nullptr) {
            UPDT_LOG(LOG_ERR, "Failed to calloc for %s", entry->mnt_dir);
            // On this failure the array and every filled slot are freed, and *pppInfo is left
            // unset.
            FreeAll(slots, nAsked);
            return -1;
        }
        if (!Describe(*entry, info)) {
            std::free(info);
            continue;
        }
        // A later entry for the same mount point (a mount over a mount) wins.
        if (slots[slot] == nullptr) {
            // found counts slots filled, not entries read, so a replaced slot does not count twice
            // and found never exceeds nAsked.
            ++found;
        }
        std::free(slots[slot]);
        slots[slot] = info;
    }
    *pppInfo = slots;
    // The caller owns the array and each FS_INFO in it; paths that are not mounted keep a null
    // slot.
    return found;
}

int FSInfoGet(const char *szPath, FS_INFO **ppInfo) {
    if (szPath == nullptr || ppInfo == nullptr) {
        UPDT_LOG(LOG_ERR, "bad parameter");
        return -1;
    }
    qlib::MallocPtr<QLIBSZLIST> paths(QLIBCSzListAlloc(1024));
    // The push takes the list by pointer to pointer, so ownership is lifted out and put back, and
    // whatever pointer the push leaves is the one freed.
    QLIBSZLIST *raw = paths.release();
    const int pushed = raw != nullptr ? QLIBCSzListPush(&raw, szPath) : -1;
    paths.reset(raw);
    if (pushed < 0) {
        return -1;
    }
    FS_INFO **slots = nullptr;
    const int found = FSInfoGetAll(paths.get(), &slots);
    if (found < 0) {
        return -1;
    }
    if (slots == nullptr) {
        UPDT_LOG(LOG_ERR, "FSInfoGetAll(): rgpFSInfo is NULL");
        return -1;
    }
    *ppInfo = slots[0];
    std::free(slots);
    return found;
}

void FSInfoFree(FS_INFO *pInfo) { std::free(pInfo); }
