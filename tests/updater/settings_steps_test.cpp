// Steps that change several keys of the system settings rewrite the file once.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_support/appliance_root.h"
#include "test_support/rename_counter.h"
#include "updater/upgrade/network.h"
#include "updater/upgrade/services.h"

namespace {

using test_support::ApplianceRoot;
using test_support::RenameCounter;

constexpr const char *kInfo = "/etc/quilinfo.conf";

struct StepCase {
    const char *name;
    std::function<int()> step;
    int result;
    const char *before;
    const char *after;
};

TEST(SettingsSteps, EachStepRewritesTheSettingsOnce) {
    const StepCase cases[] = {
        {"UpdateNtpdToNtpClient", UpdateNtpdToNtpClient, 0, "run_ntpd=\"yes\"\nhostname=\"nas\"\n",
         "hostname=\"nas\"\nrun_ntp_client=\"yes\"\nrun_ntp_server=\"no\"\n"},
        {"UpdateMTUKey", UpdateMTUKey, 0, "MTUValue=\"9000\"\nhostname=\"nas\"\n",
         "hostname=\"nas\"\neth0_mtu=\"9000\"\n"},
        {"UpgradeCodePage", UpgradeCodePage, 0,
         "codepage=\"950\"\ncodepage_apple=\"x\"\ncodepage_mediaservice=\"932\"\n",
         "codepage=\"cht\"\ncodepage_mediaservice=\"jpn\"\n"},
        {"UpdateDomainDNS", UpdateDomainDNS, 0, "hostname=\"nas\"\ndomain_dns=\"192.0.2.53\"\n",
         "hostname=\"nas\"\ndns=\"192.0.2.53\"\ndns_manual=\"yes\"\n"},
        {"UpdateAddRunTelnetInQuilinfo", UpdateAddRunTelnetInQuilinfo, 0, "telnet=\"on\"\n", "runtelnet=\"yes\"\n"},
        {"UpdateConvertFTPBlockIP", UpdateConvertFTPBlockIP, 0, "ftpipautodeny=\"yes\"\nhostname=\"nas\"\n",
         "hostname=\"nas\"\nautoblock_attempts=\"5\"\nautoblock_attempt_min=\"10\"\n"},
    };
    for (const StepCase &c : cases) {
        SCOPED_TRACE(c.name);
        ApplianceRoot root;
        ASSERT_TRUE(root.Write(kInfo, c.before));
        ASSERT_TRUE(root.Write("/etc/inetd.conf", "telnet\tstream\ttcp\tnowait\troot\t/usr/sbin/telnetd\n"));
        ASSERT_TRUE(root.Write("/etc/hosts.deny", "ftpd: 203.0.113.10\n"));
        RenameCounter renames(root.Real("/etc"), "quilinfo.conf");
        ASSERT_TRUE(renames.watching());
        EXPECT_EQ(c.step(), c.result);
        EXPECT_EQ(root.Read(kInfo), c.after);
        EXPECT_EQ(renames.Renames(), 1);
    }
}

}  // namespace
