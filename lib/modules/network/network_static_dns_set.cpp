// Sets the static DNS server: the settings key and the resolver file.
#include <arpa/inet.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/path.h"
#include "qlib/base/line_rewrite.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "qlib/settings.h"
#include "quil/network.h"

namespace {

bool IsAddress(const char *text) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, text, buf) == 1 || inet_pton(AF_INET6, text, buf) == 1;
}

bool IsNameserverLine(std::string_view line) {
    return line.starts_with("nameserver") && line.size() > 10 && (line[10] == ' ' || line[10] == '\t');
}

// Rewrites the resolver file with one "nameserver" line for the server in
// place of the old ones; every other line stays. Returns 0 or an error code.
int RewriteResolver(const std::string &server) {
    const std::string path = platform::Resolve(QUIL_RESOLV_CONF);
    const std::string line = "nameserver " + server;
    qlib::UniqueFile in = qlib::OpenLineFile(path, "r");
    if (!in) {
        return errno == ENOENT ? qlib::CreateLineFile(path, line + "\n") : QLIB_ERR_OPEN;
    }
    qlib::LineFileRewrite rewrite(in.get());
    if (const int code = rewrite.Begin(path); code != 0) {
        return code;
    }
    bool written = false;
    while (rewrite.Next()) {
        if (!IsNameserverLine(rewrite.line())) {
            rewrite.Write(rewrite.line());
        } else if (!written) {
            rewrite.WriteLine(line);
            written = true;
        }
    }
    if (!written) {
        rewrite.WriteLineAtEnd(line);
    }
    return rewrite.Commit();
}

}  // namespace

int QUILNetStaticDNSSet(const char *szServer) {
    qlib::settings::Batch none;
    return quil::network::StaticDnsSet(szServer, none);
}

namespace quil::network {

int StaticDnsSet(const char *szServer, qlib::settings::Batch &also) {
    if (QLIB_BAD_ARG(szServer != nullptr && IsAddress(szServer), 0)) {
        return -1;
    }
    if (const int code = RewriteResolver(szServer); code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    if (also.Set("dns", szServer).Set("dns_manual", "yes").Apply() < 0) {
        return -1;
    }
    return 0;
}

}  // namespace quil::network
