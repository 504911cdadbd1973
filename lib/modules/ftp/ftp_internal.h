// Shared pieces of the FTP access lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <cerrno>

#include "platform/path.h"
#include "qlib/base/line_rewrite.h"
#include "qlib/list.h"
#include "quil/ftp.h"

namespace quil::ftp {

// The address of a hosts.deny rule: its second ":" field, trimmed; nullopt
// for comments, empty lines and lines with a single field.
std::optional<std::string> RuleAddress(std::string_view line);

// Is the text an IPv4 or IPv6 address?
bool IsIPAddress(const std::string &text);

// The entry of a chroot-file line, without its newline; nullopt for comments
// and empty lines.
std::optional<std::string> ChrootEntry(std::string_view line);

// Does the list hold the name, ignoring case?
bool ListHoldsNoCase(const QLIBSZLIST *list, std::string_view name);

// Rewrites the chroot file keeping its lines except the entries for which
// keep(entry) is false, then appending the names of `extra` one per line; a
// missing file is created holding them. Returns 0 or an error code.
template <typename Keep>
int RewriteChroot(Keep keep, const QLIBSZLIST *extra) {
    const std::string path = platform::Resolve(QUIL_FTP_CHROOT_CONF);
    const qlib::UniqueFile in = qlib::OpenLineFile(path, "r");
    if (!in && errno != ENOENT) {
        return QLIB_ERR_OPEN;
    }
    if (!in) {
        std::string text;
        for (int i = 0; extra != nullptr && i < extra->nItem; ++i) {
            text += std::string(QLIBCSzListGet(extra, i)) + "\n";
        }
        return qlib::CreateLineFile(path, text);
    }
    qlib::LineFileRewrite rewrite(in.get());
    if (const int code = rewrite.Begin(path); code != 0) {
        return code;
    }
    while (rewrite.Next()) {
        const std::optional<std::string> entry = ChrootEntry(rewrite.line());
        if (!entry || keep(*entry)) {
            rewrite.Write(rewrite.line());
        }
    }
    for (int i = 0; extra != nullptr && i < extra->nItem; ++i) {
        if (i == 0) {
            rewrite.WriteLineAtEnd(QLIBCSzListGet(extra, i));
        } else {
            rewrite.WriteLine(QLIBCSzListGet(extra, i));
        }
    }
    return rewrite.Commit();
}

}  // namespace quil::ftp
