// Steps of the network family on small hand-made appliances: the edge cases
// of each conversion and what a second run finds.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <filesystem>
#include <string>

#include "qlib/settings.h"
#include "quil/autoblock.h"
#include "test_support/appliance_root.h"
#include "test_support/planted.h"
#include "test_support/rename_counter.h"
#include "updater/upgrade/network.h"
#include "updater/upgrade/network_settings.h"

namespace {

using test_support::ApplianceRoot;

// An appliance path: ApplianceRoot's Write, Read and Exists take such paths, while Real gives the
// host path that raw calls such as stat, chmod and link need.
constexpr const char *kInfo = "/etc/quilinfo.conf";

// Returns the inode number so a test can tell whether a step rewrote a file: the settings test
// below expects a new inode after a rewrite, and an untouched file keeps its own.
ino_t InodeOf(const std::string &path) {
    // Zero-initialised, so a failed stat, already recorded as a test failure, yields inode 0
    // rather than stack garbage.
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// An absent log reads as empty text, so a find on it yields npos instead of the read failing.
std::string Messages(const ApplianceRoot &root) {
    return root.Exists("/var/log/messages") ? root.Read("/var/log/messages") : "";
}

// First case worked: low 100 and high 300 span 201 ports, so high drops to 100 + 127 = 227 and
// 100..227 holds 128. The second case already fits and is left as it is. With no low key the high
// limit becomes 127, as if counting from 0. A file with neither key stays unchanged.
TEST(NetworkSteps, PassiveFtpRangeHoldsAtMost128Ports) {
    const struct {
        const char *keys;
        const char *after;
    } cases[] = {
        {"ftplowport=\"100\"\nftphighport=\"300\"\n", "ftplowport=\"100\"\nftphighport=\"227\"\n"},
        {"ftplowport=\"100\"\nftphighport=\"227\"\n", "ftplowport=\"100\"\nftphighport=\"227\"\n"},
        {"ftphighport=\"300\"\n", "ftphighport=\"127\"\n"},
        {"other=\"1\"\n", "other=\"1\"\n"},
    };
    // A fresh ApplianceRoot per case, so no case sees settings that another case wrote.
    for (const auto &c : cases) {
        ApplianceRoot root;
        ASSERT_TRUE(root.Write(kInfo, c.keys));
        // The step reports 0 both when it narrows the range and when it has nothing to do.
        EXPECT_EQ(UpdateFTPPassivePortRange(), 0) << c.keys;
        EXPECT_EQ(root.Read(kInfo), c.after);
    }
}

// A port that is no port (out of 1..65535, beyond an int, not a whole
// decimal number) leaves both keys as they are and fails the step; the
// limits themselves are ports, and an empty key reads as absent.
TEST(NetworkSteps, PassiveFtpRangeRefusesValuesThatAreNoPorts) {
    // A null after means the settings file must still hold exactly the keys it started with.
    const struct {
        const char *keys;
        int result;
        const char *after;
    } cases[] = {
        {"ftplowport=\"-2147483648\"\nftphighport=\"2147483647\"\n", -1, nullptr},
        {"ftplowport=\"100\"\nftphighport=\"99999999999\"\n", -1, nullptr},
        {"ftplowport=\"0\"\nftphighport=\"300\"\n", -1, nullptr},
        {"ftplowport=\"100\"\nftphighport=\"65536\"\n", -1, nullptr},
        {"ftplowport=\"100x\"\nftphighport=\"300\"\n", -1, nullptr},
        {"ftplowport=\" 100\"\nftphighport=\"+300\"\n", -1, nullptr},
        {"ftplowport=\"65408\"\nftphighport=\"65535\"\n", 0, nullptr},
        {"ftplowport=\"1\"\nftphighport=\"65535\"\n", 0, "ftplowport=\"1\"\nftphighport=\"128\"\n"},
        {"ftplowport=\"\"\nftphighport=\"300\"\n", 0, "ftplowport=\"\"\nftphighport=\"127\"\n"},
    };
    // Worked limits: 65408..65535 spans 65535 - 65408 + 1 = 128 ports and is kept. 1..65535
    // narrows to 1 + 127 = 128. An empty low key gives 127, just as a missing one does above.
    for (const auto &c : cases) {
        ApplianceRoot root;
        ASSERT_TRUE(root.Write(kInfo, c.keys));
        EXPECT_EQ(UpdateFTPPassivePortRange(), c.result) << c.keys;
        EXPECT_EQ(root.Read(kInfo), c.after != nullptr ? c.after : c.keys);
        // The refusal message is in the log for exactly the failing cases and never for the
        // accepted ones.
        EXPECT_EQ(Messages(root).find("invalid FTP passive port") != std::string::npos, c.result != 0) << c.keys;
    }
}

// Worked cases: a live line whose first field is telnet, even after blanks and tabs, gives yes and
// inetd.conf stays as it is. Lines starting #telnet, with or without leading blanks, are deleted.
// "telnetd" and "# telnet" with a space neither count nor go. The old telnet key is dropped and
// runtelnet is appended after the remaining keys.
TEST(NetworkSteps, TelnetSwitchFollowsTheInetdLine) {
    const struct {
        const char *inetd;
        const char *inetdAfter;
        const char *runtelnet;
    } cases[] = {
        {"ftp\tstream\n \t telnet\tstream tcp\n", "ftp\tstream\n \t telnet\tstream tcp\n", "yes"},
        {"#telnet\tstream tcp\n  #telnet\tx\nftp\tstream\n", "ftp\tstream\n", "no"},
        {"telnetd\tstream tcp\n# telnet\tstream\n", "telnetd\tstream tcp\n# telnet\tstream\n", "no"},
        {"telnet stream tcp\n", "telnet stream tcp\n", "yes"},
    };
    for (const auto &c : cases) {
        ApplianceRoot root;
        // The old key says yes in every case, yet case two ends with no: only inetd.conf decides.
        ASSERT_TRUE(root.Write(kInfo, "telnet=\"yes\"\nhostname=\"nas\"\n"));
        ASSERT_TRUE(root.Write("/etc/inetd.conf", c.inetd));
        EXPECT_EQ(UpdateAddRunTelnetInQuilinfo(), 0) << c.inetd;
        EXPECT_EQ(root.Read("/etc/inetd.conf"), c.inetdAfter);
        EXPECT_EQ(root.Read(kInfo), std::string("hostname=\"nas\"\nruntelnet=\"") + c.runtelnet + "\"\n");
    }
    // Without inetd.conf the step fails, but it still writes runtelnet as no.
    ApplianceRoot root;
    ASSERT_TRUE(root.Write(kInfo, ""));
    EXPECT_EQ(UpdateAddRunTelnetInQuilinfo(), -1);  // no inetd.conf
    EXPECT_EQ(root.Read(kInfo), "runtelnet=\"no\"\n");
}

// A share whose flag is yes gets three disable lines where the flag stood. A share whose flag is
// no only loses that line, and its path line stays.
TEST(NetworkSteps, FtpWriteOnlyBecomesThreePermissions) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write("/usr/quil/etc/smb.conf", "[a]\n\tpath = /volume1/a\n\tftp write only = yes\n"
                                                     "[b]\n\tftp write only = no\n\tpath = /volume1/b\n"));
    ASSERT_EQ(UpdateConvertFTPWriteOnly(), 0);
    const std::string converted = "[a]\n\tpath = /volume1/a\n\tftp disable list=yes\n\tftp disable modify=yes\n"
                                  "\tftp disable download=yes\n[b]\n\tpath = /volume1/b\n";
    EXPECT_EQ(root.Read("/usr/quil/etc/smb.conf"), converted);
    // Taken after the first conversion, so the second run is judged against the converted file.
    const ino_t inode = InodeOf(root.Real("/usr/quil/etc/smb.conf"));
    ASSERT_EQ(UpdateConvertFTPWriteOnly(), 0);
    EXPECT_EQ(InodeOf(root.Real("/usr/quil/etc/smb.conf")), inode);  // nothing left to convert: not rewritten
    EXPECT_EQ(root.Read("/usr/quil/etc/smb.conf"), converted);
}

TEST(NetworkSteps, UpnpRouterNeedsAUsableGateway) {
    const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n";
    const struct {
        const char *gatewayHex;  // nullptr: no default route
        int result;
        const char *logged;
        const char *routers;
    } cases[] = {
        {"0101A8C0", 0, "", "[192.168.1.1]\nrouter_name=gw\nrouter_type=upnp\n[10.0.0.1]\nrouter_type=manual\n"},
        {"00000000", -1, "InValied Gateway IP [0.0.0.0]", nullptr},
        {"0100007F", -1, "InValied Gateway IP [127.0.0.1]", nullptr},
        {nullptr, -1, "Failed to get default gateway.", nullptr},
        {"0100000A", 0, "", "[192.168.1.1]\nrouter_name=gw\n[10.0.0.1]\nrouter_type=upnp\n"},
        {"0201000A", 0, "", "[192.168.1.1]\nrouter_name=gw\n[10.0.0.1]\nrouter_type=manual\n[10.0.1.2]\nrouter_type=upnp\n"},
    };
    const std::string routers = "[192.168.1.1]\nrouter_name=gw\n[10.0.0.1]\nrouter_type=manual\n";
    for (const auto &c : cases) {
        ApplianceRoot root;
        // The uppercase YES still turns port mapping on, since every case below reaches the route
        // table.
        ASSERT_TRUE(root.Write(kInfo, "runupnpportmapping=\"YES\"\n"));
        ASSERT_TRUE(root.Write("/etc/portforward/router.conf", routers));
        ASSERT_TRUE(root.Write("/proc/net/route", header + (c.gatewayHex == nullptr ? ""
                                                                          : std::string("eth0\t00000000\t") +
                                                                                c.gatewayHex +
                                                                                "\t0003\t0\t0\t0\t00000000\n")));
        EXPECT_EQ(UpdateUPnPRouterConf(), c.result) << c.logged;
        // For accepted cases logged is empty, and find("") returns 0 on any text, so this check
        // only tests the message of the failing cases.
        EXPECT_NE(Messages(root).find(c.logged), std::string::npos) << Messages(root);
        EXPECT_EQ(root.Read("/etc/portforward/router.conf"), c.routers != nullptr ? c.routers : routers);
    }
    // This root has neither a route table nor router.conf, yet the step returns 0: with mapping
    // off it needs neither.
    ApplianceRoot off;
    ASSERT_TRUE(off.Write(kInfo, "runupnpportmapping=\"no\"\n"));
    EXPECT_EQ(UpdateUPnPRouterConf(), 0);
}

// Old list records: 8 bytes each, the in-memory bytes of the 4-byte time followed by those of the
// 4-byte address, with no header or separator.
std::string OldRecords(std::initializer_list<std::pair<uint32_t, uint32_t>> records) {
    std::string bytes;
    for (const auto &[time, addr] : records) {
        bytes.append(reinterpret_cast<const char *>(&time), 4);
        bytes.append(reinterpret_cast<const char *>(&addr), 4);
    }
    return bytes;
}

// New records are 44 bytes: the 4-byte time as before, then the address as NUL-padded text in 40
// bytes, so two old records become 88 bytes. The login failure list carries four trailing bytes,
// fewer than a record, and converts to a single 44-byte record.
TEST(NetworkSteps, BlockListConversion) {
    ApplianceRoot root;
    // 10.0.0.1 and 192.168.1.200 in network byte order.
    const uint32_t first = 0x0100000A;
    const uint32_t second = 0xC801A8C0;
    ASSERT_TRUE(root.Write("/etc/quilIPs.deny", OldRecords({{1700000000, first}, {1700000001, second}})));
    ASSERT_TRUE(root.Write("/tmp/login_fail.list", OldRecords({{42, first}}) + "tail"));
    ASSERT_EQ(UpdateIPsdenyforIPv6(), 0);
    const std::string deny = root.Read("/etc/quilIPs.deny");
    ASSERT_EQ(deny.size(), 88U);
    // The time is compared with the first four bytes of an old record, so both forms must store it
    // the same way.
    EXPECT_EQ(deny.substr(0, 4), OldRecords({{1700000000, 0}}).substr(0, 4));
    EXPECT_EQ(deny.substr(4, 40), std::string("10.0.0.1") + std::string(32, '\0'));
    EXPECT_EQ(deny.substr(44, 4), OldRecords({{1700000001, 0}}).substr(0, 4));
    // 13 characters plus 27 NULs, again 40.
    EXPECT_EQ(deny.substr(48, 40), std::string("192.168.1.200") + std::string(27, '\0'));
    const std::string failed = root.Read("/tmp/login_fail.list");
    ASSERT_EQ(failed.size(), 44U);
    // In this list only the address and its terminating NUL are checked.
    EXPECT_EQ(failed.substr(4, 9), std::string("10.0.0.1") + '\0');
    // A second run meets lists already in the new form and leaves them.
    const ino_t inode = InodeOf(root.Real("/etc/quilIPs.deny"));
    ASSERT_EQ(UpdateIPsdenyforIPv6(), 0);
    EXPECT_EQ(InodeOf(root.Real("/etc/quilIPs.deny")), inode);
    EXPECT_EQ(root.Read("/etc/quilIPs.deny"), deny);
    EXPECT_EQ(root.Read("/tmp/login_fail.list"), failed);
    EXPECT_FALSE(root.Exists("/etc/quilIPs.deny.updater"));
}

// The whole step returns -1. The list keeps its single 8-byte old record, and the log carries both
// the step's error and the reason with the link count.
TEST(NetworkSteps, BlockListConversionFailureIsReported) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write("/etc/quilIPs.deny", OldRecords({{1, 0x0100000A}})));
    // A second link to the list makes it no file of the program's own: it is
    // neither read nor replaced.
    ASSERT_EQ(link(root.Real("/etc/quilIPs.deny").c_str(), root.Real("/etc/second.link").c_str()), 0);
    EXPECT_EQ(UpdateIPsdenyforIPv6(), -1);
    EXPECT_EQ(root.Read("/etc/quilIPs.deny").size(), 8U);
    EXPECT_NE(Messages(root).find("UpdateIPsdenyforIPv6, err = -1"), std::string::npos) << Messages(root);
    EXPECT_NE(Messages(root).find("/etc/quilIPs.deny is a file with 2 links"), std::string::npos) << Messages(root);
}

// The new records cannot all be written (the file size limit stops them): the
// conversion fails, the old list stays, and its temporary file goes.
TEST(NetworkSteps, BlockListConversionWhoseWriteFailsLeavesTheOldList) {
    ApplianceRoot root;
    const std::string old = OldRecords({{1, 0x0100000A}});
    ASSERT_TRUE(root.Write("/etc/quilIPs.deny", old));
    // The conversion runs in a child, so the file size limit and the ignored signal never reach
    // the test process; the child reports through its exit status alone.
    const pid_t child = fork();
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
        // process, so the conversion can return -1.
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {20, 20};  // fewer bytes than one new record
        // Exits 0 only when the limit was set and the conversion failed; _exit skips the exit
        // handlers and stdio buffers the child inherited from the test process.
        _exit(setrlimit(RLIMIT_FSIZE, &limit) == 0 && UPDTConvertIPListFile("/etc/quilIPs.deny") == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the conversion did not fail";
    EXPECT_EQ(root.Read("/etc/quilIPs.deny"), old);
    // No entry whose name contains .tmp-rewrite. may remain in /etc after the failed conversion.
    for (const auto &entry : std::filesystem::directory_iterator(root.Real("/etc"))) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-rewrite."), std::string::npos) << entry.path();
    }
}

// Objects planted at "/tmp/login_fail.list" by another user: the conversion
// never reads another file's bytes through them nor writes through them; it
// refuses them, with the reason in the system log.
class BlockListPlanted : public ::testing::TestWithParam<test_support::PlantCase> {};

// Runs once per plant case. The list lies in a world-writable sticky /tmp, and the canary is a
// file whose bytes must never change.
TEST_P(BlockListPlanted, IsRefusedAndNothingElseIsTouched) {
    if (!test_support::RunningAsRoot()) {
        GTEST_SKIP() << "planting another user's file needs root";
    }
    ApplianceRoot root;
    // 01777 is world-writable with the sticky bit, the mode under which another user can create a
    // name in the directory.
    ASSERT_EQ(chmod(root.Real("/tmp").c_str(), 01777), 0);
    const test_support::Canary canary(root.Real("/etc/private"));
    // The canary holds what reads as 8-byte records: converted, it would show.
    const std::string list = root.Real("/tmp/login_fail.list");
    test_support::PlantAt(GetParam().plant, list, canary);
    // Armed just before the call; the assertion below reads a firing as the conversion having
    // blocked.
    const test_support::Watchdog watchdog;
    EXPECT_EQ(UPDTConvertIPListFile("/tmp/login_fail.list"), -1);
    EXPECT_FALSE(watchdog.fired()) << "the conversion blocked";
    EXPECT_TRUE(canary.Intact());
    // Refusing also means leaving the planted object where it is, neither removed nor replaced.
    EXPECT_TRUE(test_support::StillPlanted(GetParam().plant, list));
    EXPECT_NE(Messages(root).find("/tmp/login_fail.list is "), std::string::npos) << Messages(root);
    // No sibling named after the list, such as a temporary file, may remain in /tmp.
    for (const auto &entry : std::filesystem::directory_iterator(root.Real("/tmp"))) {
        EXPECT_EQ(entry.path().filename().string().find("login_fail.list."), std::string::npos) << entry.path();
    }
}

// One instance per entry of kPlantCases, each named by PlantCaseName.
INSTANTIATE_TEST_SUITE_P(Plants, BlockListPlanted, ::testing::ValuesIn(test_support::kPlantCases),
                         test_support::PlantCaseName);

// The converted list is root's and not writable by others, whatever the old
// one's mode was (the lists of old releases were made 0666).
TEST(NetworkSteps, ConvertedListsAreRootsAndReadOnlyForOthers) {
    // The old list is made 0666 first. After conversion it is one 44-byte record, and IsOwnFile
    // must find it with QUIL_AUTOBLOCK_FILE_MODE.
    ApplianceRoot root;
    ASSERT_TRUE(root.Write("/tmp/login_fail.list", OldRecords({{42, 0x0100000A}})));
    ASSERT_EQ(chmod(root.Real("/tmp/login_fail.list").c_str(), 0666), 0);
    ASSERT_EQ(UPDTConvertIPListFile("/tmp/login_fail.list"), 0);
    EXPECT_EQ(root.Read("/tmp/login_fail.list").size(), 44U);
    EXPECT_TRUE(test_support::IsOwnFile(root.Real("/tmp/login_fail.list"), QUIL_AUTOBLOCK_FILE_MODE));
}

// The file ends without a newline, so the copied rocommunity6 line must be preceded by one. With
// no snmp_local_community key, the local line uses the community shown in the expectation. Both
// runs give the same text, so neither step adds its line twice.
TEST(NetworkSteps, SnmpLinesStartOnALineOfTheirOwnAndAreAddedOnce) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write(kInfo, "runsnmpd=\"yes\"\n"));
    ASSERT_TRUE(root.Write("/usr/quil/etc/snmpd.conf", "syslocation lab\nrocommunity s3cret 10.0.0.0/8"));
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(UpdateSNMPConfigforIPv6(), 0);
        ASSERT_EQ(UpdateSNMPLocalCommunity(), 0);
        EXPECT_EQ(root.Read("/usr/quil/etc/snmpd.conf"),
                  "syslocation lab\nrocommunity s3cret 10.0.0.0/8\nrocommunity6 s3cret 10.0.0.0/8\n"
                  "rocommunity mbrx localhost\n");
    }
    EXPECT_EQ(Messages(root).find("s3cret"), std::string::npos);  // the community is never logged
}

// With runsnmpd absent, the local-community step still runs and leaves only its own line. The
// rocommunity public line is gone, and l0cal comes from the settings key.
TEST(NetworkSteps, LocalCommunityAloneWhileSnmpIsOff) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write(kInfo, "snmp_local_community=\"l0cal\"\n"));
    ASSERT_TRUE(root.Write("/usr/quil/etc/snmpd.conf", "rocommunity public\n"));
    ASSERT_EQ(UpdateSNMPLocalCommunity(), 0);
    EXPECT_EQ(root.Read("/usr/quil/etc/snmpd.conf"), "rocommunity l0cal localhost\n");
    ApplianceRoot none;
    ASSERT_TRUE(none.Write(kInfo, ""));
    EXPECT_EQ(UpdateSNMPConfigforIPv6(), -1);  // no snmpd.conf
}

// An address that does not parse fails the step and keeps domain_dns. A valid one replaces it with
// dns plus dns_manual=yes and replaces the nameserver in resolv.conf. A second run, with
// domain_dns gone, returns 0.
TEST(NetworkSteps, DomainDnsKeyStaysWhenTheServerCannotBeSet) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write(kInfo, "domain_dns=\"not an address\"\n"));
    EXPECT_EQ(UpdateDomainDNS(), -1);
    EXPECT_EQ(root.Read(kInfo), "domain_dns=\"not an address\"\n");
    ASSERT_TRUE(root.Write(kInfo, "domain_dns=\"10.0.0.53\"\n"));
    ASSERT_TRUE(root.Write("/etc/resolv.conf", "nameserver 10.0.0.1\n"));
    EXPECT_EQ(UpdateDomainDNS(), 0);
    EXPECT_EQ(root.Read(kInfo), "dns=\"10.0.0.53\"\ndns_manual=\"yes\"\n");
    EXPECT_EQ(root.Read("/etc/resolv.conf"), "nameserver 10.0.0.53\n");
    EXPECT_EQ(UpdateDomainDNS(), 0);
}

// Each test gets its own ApplianceRoot; Installed reads the service record file that the step
// installs under services.d.
class ServiceRecordSteps : public ::testing::Test {
protected:
    std::string Installed() const { return root_.Read("/usr/quil/etc/services.d/quil_apachesys.sc"); }
    ApplianceRoot root_;
};

// Without port keys, the extra HTTP record gets 7000/tcp and 7001/tcp appears as well. css_enable
// no installs no WatchDeck record, and both css keys are removed, leaving the settings empty.
TEST_F(ServiceRecordSteps, WithoutAnyKeyTheFileDeckRecordsGetTheirDefaultPorts) {
    ASSERT_TRUE(root_.Write(kInfo, "css_enable=\"no\"\ncss_httpsenable=\"no\"\n"));
    ASSERT_EQ(UpdateFirewallServiceRecords(), 0);
    const std::string installed = Installed();
    EXPECT_NE(installed.find("[QUIL.QVX.App.FileDeck3.Instance_http]\ntitle=\"File Deck (Extra)\"\n"
                             "title_key=\"firewall:firewall_service_opt_file_extra\"\ndesc=\"Extra HTTP port\"\n"
                             "desc_key=\"firewall:firewall_service_desc_file_extra\"\nport_forward=\"yes\"\n"
                             "dst.ports=\"7000/tcp\"\n"),
              std::string::npos)
        << installed;
    EXPECT_NE(installed.find("dst.ports=\"7001/tcp\""), std::string::npos);
    EXPECT_EQ(installed.find("WatchDeck"), std::string::npos);
    EXPECT_EQ(root_.Read(kInfo), "");
}

// Worked case: cfs_httpport 8080 and SurveillancePort 9910 become the records' ports, and
// cfs_httpsenable no installs no Instance_https record. In eth0.conf the two extra names are
// renamed, and the watch_deck_https_extra rule goes with its section. All six keys go. The second
// run finds no keys, yet the installed file is unchanged, so the converted ports are kept.
TEST_F(ServiceRecordSteps, ASecondRunKeepsTheConvertedPorts) {
    ASSERT_TRUE(root_.Write(kInfo, "customizedfiledeck=\"yes\"\ncfs_httpport=\"8080\"\ncfs_httpsenable=\"no\"\n"
                                   "css_enable=\"yes\"\nSurveillancePort=\"9910\"\ncss_httpsenable=\"no\"\n"));
    ASSERT_TRUE(root_.Write("/etc/firewall/eth0.conf", "[rule1]\nservice=\"watch_deck_extra\"\n[rule2]\n"
                                                      "service=\"watch_deck_https_extra\"\n[rule3]\n"
                                                      "service=\"file_deck_extra\"\n"));
    // Counts renames onto eth0.conf inside /etc/firewall; watching() must hold first, or a count
    // could not show the number of rewrites.
    test_support::RenameCounter renames(root_.Real("/etc/firewall"), "eth0.conf");
    ASSERT_TRUE(renames.watching());
    ASSERT_EQ(UpdateFirewallServiceRecords(), 0);
    // The renamed names and the removed rule in one rewrite.
    EXPECT_EQ(renames.Renames(), 1);
    const std::string installed = Installed();
    EXPECT_NE(installed.find("dst.ports=\"8080/tcp\""), std::string::npos) << installed;
    EXPECT_NE(installed.find("dst.ports=\"9910/tcp\""), std::string::npos) << installed;
    EXPECT_EQ(installed.find("Instance_https"), std::string::npos) << installed;
    EXPECT_EQ(root_.Read("/etc/firewall/eth0.conf"), "[rule1]\nservice=\"QUIL.QVX.WatchDeck_http\"\n[rule3]\n"
                                                     "service=\"QUIL.QVX.App.FileDeck3.Instance_http\"\n");
    EXPECT_EQ(root_.Read(kInfo), "");
    ASSERT_EQ(UpdateFirewallServiceRecords(), 0);
    EXPECT_EQ(Installed(), installed);
}

// Every old name of a rule file is replaced in one rewrite of the file.
TEST_F(ServiceRecordSteps, ARuleFileIsRewrittenOnceForAllItsNames) {
    // With both https keys yes, every old name maps to a new one and no rule is removed.
    ASSERT_TRUE(root_.Write(kInfo, "css_enable=\"yes\"\ncss_httpsenable=\"yes\"\n"));
    ASSERT_TRUE(root_.Write("/etc/firewall/bond0.conf",
                            "[r1]\nservice=\"file_deck_extra\"\n[r2]\nservice=\"file_deck_https_extra\"\n"
                            "[r3]\nservice=\"watch_deck_extra\"\n[r4]\nservice=\"watch_deck_https_extra\"\n"));
    test_support::RenameCounter renames(root_.Real("/etc/firewall"), "bond0.conf");
    ASSERT_TRUE(renames.watching());
    ASSERT_EQ(UpdateFirewallServiceRecords(), 0);
    EXPECT_EQ(renames.Renames(), 1);
    EXPECT_EQ(root_.Read("/etc/firewall/bond0.conf"),
              "[r1]\nservice=\"QUIL.QVX.App.FileDeck3.Instance_http\"\n[r2]\n"
              "service=\"QUIL.QVX.App.FileDeck3.Instance_https\"\n[r3]\nservice=\"QUIL.QVX.WatchDeck_http\"\n"
              "[r4]\nservice=\"QUIL.QVX.WatchDeck_https\"\n");
}

// services.d is made a regular file, so installing the record fails. The step returns -1, logs the
// file name and keeps both port keys.
TEST_F(ServiceRecordSteps, AFailedInstallKeepsTheKeys) {
    const std::string keys = "cfs_httpport=\"8080\"\nSurveillancePort=\"9910\"\n";
    ASSERT_TRUE(root_.Write(kInfo, keys));
    ASSERT_TRUE(root_.Write("/usr/quil/etc/services.d", "not a directory\n"));
    EXPECT_EQ(UpdateFirewallServiceRecords(), -1);
    EXPECT_EQ(root_.Read(kInfo), keys);
    EXPECT_NE(Messages(root_).find("install configue file fail! (quil_apachesys.sc)"), std::string::npos);
}

// Apply returns how many keys it removed: a and c give 2, and absent adds nothing. A batch whose
// keys are already gone returns 0 and leaves the inode as it was, so the file was not rewritten.
TEST(NetworkSettings, KeysGoTogetherAndAFileWithoutThemIsLeftAlone) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write(kInfo, "a=\"1\"\nb=\"2\"\nc=\"3\"\n"));
    const ino_t before = InodeOf(root.Real(kInfo));
    EXPECT_EQ(qlib::settings::Batch().Remove("a").Remove("c").Remove("absent").Apply(), 2);
    EXPECT_EQ(root.Read(kInfo), "b=\"2\"\n");
    const ino_t rewritten = InodeOf(root.Real(kInfo));
    EXPECT_NE(rewritten, before);
    EXPECT_EQ(qlib::settings::Batch().Remove("a").Remove("c").Apply(), 0);
    EXPECT_EQ(InodeOf(root.Real(kInfo)), rewritten);
}

// With bond0 the only bonding master, eth0.conf moves to bond0.conf and pppoe.conf to ppp0.conf.
// UpdateRenamePPPoEFirewallConf then moves ppp0.conf back to pppoe.conf.
TEST(NetworkSteps, RuleFilesFollowInterfaceNamesWithoutReplacingOthers) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write("/sys/class/net/bonding_masters", "bond0\n"));
    ASSERT_TRUE(root.Write("/etc/firewall/pppoe.conf", "pppoe\n"));
    ASSERT_TRUE(root.Write("/etc/firewall/eth0.conf", "eth0\n"));
    ASSERT_EQ(UpdateFirewallConf(), 0);
    EXPECT_EQ(root.Read("/etc/firewall/ppp0.conf"), "pppoe\n");
    EXPECT_EQ(root.Read("/etc/firewall/bond0.conf"), "eth0\n");
    ASSERT_EQ(UpdateRenamePPPoEFirewallConf(), 0);
    EXPECT_EQ(root.Read("/etc/firewall/pppoe.conf"), "pppoe\n");
    EXPECT_FALSE(root.Exists("/etc/firewall/ppp0.conf"));
    // Rules of both names: none is lost.
    ASSERT_TRUE(root.Write("/etc/firewall/eth0.conf", "eth0 again\n"));
    EXPECT_EQ(UpdateFirewallConf(), -1);
    EXPECT_EQ(root.Read("/etc/firewall/bond0.conf"), "eth0\n");
    EXPECT_EQ(root.Read("/etc/firewall/eth0.conf"), "eth0 again\n");
}

// MTUValue becomes eth0_mtu. run_ntpdate passes through run_ntpd to run_ntp_client, and
// run_ntp_server appears as no. The second pass leaves the same file.
TEST(NetworkSteps, OldKeysMoveToTheirNewNames) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write(kInfo, "MTUValue=\"9000\"\nrun_ntpdate=\"yes\"\n"));
    EXPECT_EQ(UpdateMTUKey(), 0);
    EXPECT_EQ(UpdateNtpToNtpd(), 0);
    EXPECT_EQ(UpdateNtpdToNtpClient(), 0);
    EXPECT_EQ(root.Read(kInfo), "eth0_mtu=\"9000\"\nrun_ntp_client=\"yes\"\nrun_ntp_server=\"no\"\n");
    EXPECT_EQ(UpdateMTUKey(), 0);
    EXPECT_EQ(UpdateNtpToNtpd(), 0);
    EXPECT_EQ(UpdateNtpdToNtpClient(), 0);
    EXPECT_EQ(root.Read(kInfo), "eth0_mtu=\"9000\"\nrun_ntp_client=\"yes\"\nrun_ntp_server=\"no\"\n");
    // Moved before: the absent old keys are no failure, and not logged as one.
    const std::string log = root.Read("/var/log/messages");
    EXPECT_NE(log.find("no run_ntpdate in /etc/quilinfo.conf, nothing to move to run_ntpd\n"), std::string::npos);
    EXPECT_NE(log.find("no run_ntpd in /etc/quilinfo.conf, nothing to move to run_ntp_client\n"), std::string::npos);
    EXPECT_EQ(log.find("Failed to get run_ntp"), std::string::npos) << log;
}

// Worked cases: bond0 alone with eth0_mtu 9000 gives bond0_mtu 9000, and an existing bond0_mtu
// 1500 is kept. A second bond, or no eth0_mtu, copies nothing. The step returns 0 in every case.
TEST(NetworkSteps, BondMtuIsCopiedOnlyForASingleBond0) {
    const struct {
        const char *masters;
        const char *keys;
        const char *after;
    } cases[] = {
        {"bond0\n", "eth0_mtu=\"9000\"\n", "eth0_mtu=\"9000\"\nbond0_mtu=\"9000\"\n"},
        {"bond0\n", "eth0_mtu=\"9000\"\nbond0_mtu=\"1500\"\n", "eth0_mtu=\"9000\"\nbond0_mtu=\"1500\"\n"},
        {"bond0 bond1\n", "eth0_mtu=\"9000\"\n", "eth0_mtu=\"9000\"\n"},
        {"bond0\n", "other=\"1\"\n", "other=\"1\"\n"},
    };
    for (const auto &c : cases) {
        ApplianceRoot root;
        ASSERT_TRUE(root.Write("/sys/class/net/bonding_masters", c.masters));
        ASSERT_TRUE(root.Write(kInfo, c.keys));
        EXPECT_EQ(UpgradeBondMTUKey(), 0);
        EXPECT_EQ(root.Read(kInfo), c.after) << c.masters << c.keys;
    }
}

}  // namespace

namespace {

// The settings lock cannot be taken where its directory is another user's
// that holds something (it is neither used nor removed): every locked write
// of the settings fails.
void BreakSettingsLock(const ApplianceRoot &root) {
    // Clears whatever is already at the lock directory, so Write recreates it holding only the
    // planted file.
    std::filesystem::remove_all(root.Real("/tmp/lock"));
    ASSERT_TRUE(root.Write("/tmp/lock/lock_quilinfo", "planted\n"));
    // Only the directory is handed to nobody; it then belongs to another user and is not empty.
    ASSERT_EQ(chown(root.Real("/tmp/lock").c_str(), test_support::kNobody, test_support::kNobody), 0);
}

// The lock cannot be taken, so the step returns -1 and MTUValue stays. The log line carries the
// error code after "[0x".
TEST(NetworkSteps, MtuKeyStaysWhenItsNewFormCannotBeWritten) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write(kInfo, "MTUValue=\"9000\"\n"));
    BreakSettingsLock(root);
    EXPECT_EQ(UpdateMTUKey(), -1);
    EXPECT_EQ(root.Read(kInfo), "MTUValue=\"9000\"\n");
    EXPECT_NE(Messages(root).find("Failed to update MTUValue in /etc/quilinfo.conf.[0x"), std::string::npos)
        << Messages(root);
}

// With the lock broken the step still returns 0. The two ftpd addresses become two block records
// and hosts.deny is emptied, while ftpipautodeny stays and the failure is logged.
TEST(NetworkSteps, FtpAutoDenyKeyStaysWhenTheRuleCannotBeSet) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write(kInfo, "ftpipautodeny=\"yes\"\n"));
    ASSERT_TRUE(root.Write("/etc/hosts.deny", "ftpd: 203.0.113.10\nftpd: 203.0.113.11\n"));
    BreakSettingsLock(root);
    EXPECT_EQ(UpdateConvertFTPBlockIP(), 0);
    EXPECT_EQ(root.Read(kInfo), "ftpipautodeny=\"yes\"\n");
    EXPECT_NE(Messages(root).find("Failed to set autoblock config."), std::string::npos) << Messages(root);
    // The addresses themselves moved.
    EXPECT_EQ(root.Read("/etc/quilIPs.deny").size(), 2 * sizeof(QUILAUTOBLOCKRECORD));
    EXPECT_EQ(root.Read("/etc/hosts.deny"), "");
}

// Mixed-case Yes turns the rule on: ftpipautodeny is replaced by autoblock_attempts 5 and
// autoblock_attempt_min 10. The ftpd and sshd lines both leave hosts.deny as two records, while
// the comment line stays.
TEST(NetworkSteps, FtpDeniedAddressesMoveAndTheRuleIsSet) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write(kInfo, "ftpipautodeny=\"Yes\"\n"));
    ASSERT_TRUE(root.Write("/etc/hosts.deny", "# rules\nftpd: 203.0.113.10\nsshd: 198.51.100.1\n"));
    EXPECT_EQ(UpdateConvertFTPBlockIP(), 0);
    EXPECT_EQ(root.Read(kInfo), "autoblock_attempts=\"5\"\nautoblock_attempt_min=\"10\"\n");
    EXPECT_EQ(root.Read("/etc/hosts.deny"), "# rules\n");
    EXPECT_EQ(root.Read("/etc/quilIPs.deny").size(), 2 * sizeof(QUILAUTOBLOCKRECORD));
    // Nothing is left to move at a second run.
    const std::string deny = root.Read("/etc/quilIPs.deny");
    EXPECT_EQ(UpdateConvertFTPBlockIP(), 0);
    EXPECT_EQ(root.Read("/etc/quilIPs.deny"), deny);
}

// Every denied address of the FTP server enters the block list with one
// rename of it, in the order of the deny list.
TEST(NetworkSteps, FtpDeniedAddressesEnterTheBlockListInOneRewrite) {
    // There is no ftpipautodeny key here, yet all ten addresses move.
    ApplianceRoot root;
    ASSERT_TRUE(root.Write(kInfo, "other=\"1\"\n"));
    std::string denied;
    for (int i = 10; i < 20; ++i) {
        denied += "ftpd: 203.0.113." + std::to_string(i) + "\n";
    }
    ASSERT_TRUE(root.Write("/etc/hosts.deny", denied));
    // Counts renames onto quilIPs.deny inside /etc. One rename means the ten records arrived in a
    // single rewrite, not one per address.
    test_support::RenameCounter renames(root.Real("/etc"), "quilIPs.deny");
    EXPECT_EQ(UpdateConvertFTPBlockIP(), 0);
    EXPECT_EQ(renames.Renames(), 1);
    const std::string list = root.Read("/etc/quilIPs.deny");
    ASSERT_EQ(list.size(), 10 * sizeof(QUILAUTOBLOCKRECORD));
    for (int i = 0; i < 10; ++i) {
        // Copied with memcpy into a zeroed record, so no misaligned cast of the string's bytes is
        // needed; szIP holds the address as NUL-terminated text.
        QUILAUTOBLOCKRECORD record{};
        std::memcpy(&record, list.data() + i * sizeof record, sizeof record);
        EXPECT_STREQ(record.szIP, ("203.0.113." + std::to_string(10 + i)).c_str());
    }
    EXPECT_EQ(root.Read("/etc/hosts.deny"), "");
}

}  // namespace
