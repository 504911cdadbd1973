// Removes the rules of given addresses from the host-access deny list.
#include <cerrno>
#include <string>

#include "file/file_kv_internal.h"
#include "ftp/ftp_internal.h"
#include "platform/path.h"
#include "qlib/base/line_rewrite.h"
#include "qlib/base/raise.h"
#include "quil/ftp.h"

namespace {

int Fail(int code) {
    // Every failure logs this same message whatever its cause, then raises the code it was given.
    platform::Log(LOG_ERR, "%s:%d NetBackupIModifyConf(&pshHashDel) failed", QLIB_MODULE, __LINE__);
    QLIB_RAISE(code);
    return -1;
}

}  // namespace

// The file is rewritten only when a line goes.
int ConnSecurityDenyIPDelete(const QLIBSZLIST *pList) {
    if (QLIB_BAD_ARG(pList != nullptr, 0)) {
        return -1;
    }
    // The hash gets 16 slots for each address, plus 16; an empty list still gets 16.
    qlib::kv::HashBlock unwanted(QLIBCSzHashAlloc(16 * (pList->nItem + 1)));
    if (!unwanted) {
        return Fail(QLIB_ERR_NO_MEMORY);
    }
    for (int i = 0; i < pList->nItem; ++i) {
        // Addresses are keys with empty values; only whether a key is present is tested below.
        if (QLIBCSzHashSetValue(unwanted.address(), QLIBCSzListGet(pList, i), "") < 0) {
            return Fail(QLIB_ERR_NO_MEMORY);
        }
    }
    const std::string path = platform::Resolve(QUIL_HOSTS_DENY);
    const qlib::UniqueFile in = qlib::OpenLineFile(path, "r");
    if (!in) {
        return Fail(QLIB_ERR_OPEN);
    }
    qlib::LineFileRewrite rewrite(in.get());
    if (rewrite.Begin(path) != 0) {
        return Fail(QLIB_ERR_OPEN);
    }
    int dropped = 0;
    while (rewrite.Next()) {
        const std::optional<std::string> address = quil::ftp::RuleAddress(rewrite.line());
        // A line goes only when its trimmed second field equals a listed address exactly;
        // comments, empty lines and one-field lines always stay.
        if (address && QLIBCSzHashGetValue(unwanted.get(), address->c_str()) != nullptr) {
            ++dropped;
        } else {
            rewrite.Write(rewrite.line());
        }
    }
    // With nothing dropped, the rewrite is never committed, so the file stays as it was and 0 is
    // returned.
    if (dropped == 0) {
        return 0;
    }
    if (const int code = rewrite.Commit(); code != 0) {
        // Commit errors other than a failed rename are reported as write errors; on success the
        // number of dropped lines is returned.
        return Fail(code == QLIB_ERR_RENAME ? QLIB_ERR_RENAME : QLIB_ERR_WRITE);
    }
    return dropped;
}
