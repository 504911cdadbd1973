// Firewall rules and service records.
#include <gtest/gtest.h>

#include <string>

#include "quil/firewall.h"
#include "quil/servconf.h"
#include "test_support/appliance_root.h"

namespace {

using test_support::ApplianceRoot;

// Builds one allow rule section for a service.
std::string Rule(int n, const std::string &service) {
    return "[rule" + std::to_string(n) + "]\npolicy=\"allow\"\nservice=\"" + service + "\"\n";
}

TEST(Firewall, ServiceRemovalTakesItsRulesFromEveryRuleFile) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write("/etc/firewall/eth0.conf", Rule(1, "ssh") + Rule(2, "old_extra") + Rule(3, "http")));
    ASSERT_TRUE(root.Write("/etc/firewall/pppoe.conf", Rule(1, "old_extra")));
    ASSERT_TRUE(root.Write("/etc/firewall/notes.txt", Rule(1, "old_extra")));
    // The result is 2 here: one matching rule in each of the two .conf files. notes.txt is not a
    // .conf file and is left as it was.
    EXPECT_EQ(QUILFirewallServiceRemove("old_extra"), 2);
    EXPECT_EQ(root.Read("/etc/firewall/eth0.conf"), Rule(1, "ssh") + Rule(3, "http"));
    // A file whose only rule is removed becomes empty rather than being deleted.
    EXPECT_EQ(root.Read("/etc/firewall/pppoe.conf"), "");
    EXPECT_EQ(root.Read("/etc/firewall/notes.txt"), Rule(1, "old_extra"));
    EXPECT_EQ(QUILFirewallServiceRemove("old_extra"), 0);
    // An empty service name is refused.
    EXPECT_EQ(QUILFirewallServiceRemove(""), -1);
}

TEST(ServiceRecords, InstallCopiesAndOverwritesOnlyWhenAsked) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write("/tmp/app.sc", "[app]\ndst.ports=\"1/tcp\"\n"));
    ASSERT_EQ(QUILServConfInstall("/tmp/app.sc", QUIL_SERVCONF_OVERWRITE), 0);
    EXPECT_EQ(root.Read(std::string(QUIL_SERVICE_RECORD_DIR) + "/app.sc"), "[app]\ndst.ports=\"1/tcp\"\n");
    ASSERT_TRUE(root.Write("/tmp/app.sc", "[app]\ndst.ports=\"2/tcp\"\n"));
    // Without the overwrite flag, an existing record is kept and the call still succeeds.
    ASSERT_EQ(QUILServConfInstall("/tmp/app.sc", 0), 0);
    EXPECT_EQ(root.Read(std::string(QUIL_SERVICE_RECORD_DIR) + "/app.sc"), "[app]\ndst.ports=\"1/tcp\"\n");
    ASSERT_EQ(QUILServConfInstall("/tmp/app.sc", QUIL_SERVCONF_OVERWRITE), 0);
    EXPECT_EQ(root.Read(std::string(QUIL_SERVICE_RECORD_DIR) + "/app.sc"), "[app]\ndst.ports=\"2/tcp\"\n");
    // A missing source file fails whatever flags are passed.
    EXPECT_EQ(QUILServConfInstall("/tmp/missing.sc", 1), -1);
}

}  // namespace
