// Lists the users confined to their home directories.
#include <cstring>
#include <string>

#include "file/file_kv_internal.h"
#include "ftp/ftp_internal.h"
#include "platform/path.h"
#include "qlib/base/raise.h"
#include "qlib/conf.h"
#include "qlib/file.h"
#include "qlib/settings.h"
#include "quil/ftp.h"

namespace {

// Merges the domain entries into the plain ones; the union takes both as
// sorted without regard to case and leaves the result unsorted.
int MergeDomainEntries(QLIBSZLIST **ppList, QLIBSZLIST *domain) {
    (*ppList)->fSort = QLIB_LIST_SORT_CASE;
    domain->fSort = QLIB_LIST_SORT_CASE;
    const QLIBSZLIST *merged = QLIBCSzListOr(ppList, domain, 0);
    // The union takes ppList and may change *ppList, so it is checked again before being marked
    // unsorted.
    if (*ppList != nullptr) {
        (*ppList)->fSort = QLIB_LIST_UNSORTED;
    }
    // Failure is judged by the union's result, not by what *ppList holds afterwards.
    return merged != nullptr ? 0 : -1;
}

}  // namespace

// A missing file lists nobody.
int QUILFTPEnumChrootUser(QLIBSZLIST **ppList) {
    if (QLIB_BAD_ARG(ppList != nullptr && *ppList != nullptr, 0)) {
        return -1;
    }
    // When home directories are off, domain entries (those holding a backslash) are skipped
    // entirely.
    const bool homes = qlib::settings::IsYes("enableduserhome");
    qlib::kv::ListBlock domain(QLIBCSzListAlloc(512));
    if (!domain) {
        return -1;
    }
    // pushed keeps the push failure for the check below, apart from whatever code the scan
    // returns.
    bool pushed = true;
    const int code = qlib::kv::ScanLines(platform::Resolve(QUIL_FTP_CHROOT_CONF), [&](qlib::LineReader &reader) {
        const std::optional<std::string> entry = quil::ftp::ChrootEntry(reader.view());
        if (!entry) {
            return qlib::kv::Scan::kNext;
        }
        const bool isDomain = entry->find('\\') != std::string::npos;
        if (isDomain && !homes) {
            return qlib::kv::Scan::kNext;
        }
        pushed = QLIBCSzListPush(isDomain ? domain.address() : ppList, entry->c_str()) >= 0;
        if (!pushed) {
            platform::Log(LOG_ERR, "%s:%d QLIBCSzListPush(%s) failed", QLIB_MODULE, __LINE__, entry->c_str());
            return qlib::kv::Scan::kFailed;
        }
        return qlib::kv::Scan::kNext;
    });
    // A missing file is not an error: the count already in *ppList is returned, including entries
    // the caller put there before.
    if (code == QLIB_ERR_OPEN && errno == ENOENT) {
        return (*ppList)->nItem;
    }
    if (code != 0 || !pushed) {
        platform::Log(LOG_ERR, "%s:%d failed to read %s", QLIB_MODULE, __LINE__, QUIL_FTP_CHROOT_CONF);
        // Only positive codes are raised; any other failure just returns -1.
        if (code > 0) {
            QLIB_RAISE(code);
        }
        return -1;
    }
    // Domain entries join the plain ones only when there are some, and the returned count is read
    // from *ppList after the merge.
    if (domain->nItem > 0 && MergeDomainEntries(ppList, domain.get()) != 0) {
        return -1;
    }
    return (*ppList)->nItem;
}
