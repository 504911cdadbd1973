// Network, time, firewall, blocked-address and remote-access settings as a
// release of the given build leaves them: each old form is laid down when the
// release is older than the build that changed it.
#include "sim/config_network.h"

#include <string>

#include "qlib/file.h"
#include "sim/config.h"
#include "sim/config_samba.h"
#include "sim/errors.h"
#include "sim/files.h"
#include "sim/kv.h"

namespace sim {

namespace {

constexpr int kShares = 200;
constexpr int kFtpDeniedAddresses = 40;
constexpr const char *kGateway = "192.168.1.1";

// Each old form and the last build that still wrote it.
constexpr int kMtuValueBuild = 547;
constexpr int kWidePassiveRangeBuild = 659;
// Together with kMtuValueBuild this leaves a gap: a release at build 600 writes neither MTUValue
// nor bond0_mtu, while 547 and below write MTUValue and 866 and above write bond0_mtu.
constexpr int kNoBondMtuBuild = 865;
constexpr int kFtpWriteOnlyBuild = 867;
constexpr int kBalanceAlbBuild = 886;
// Shares its value with kBalanceAlbBuild and is read by both WriteInfo and WriteRemoteAccess, so a
// build up to 886 gets ftpipautodeny together with the ftpd lines in hosts.deny, and later builds
// get the autoblock keys and no ftpd lines.
constexpr int kFtpDenyBuild = 886;
constexpr int kTelnetKeyBuild = 1074;
constexpr int kSnmpIPv4OnlyBuild = 1239;
constexpr int kPppoeRuleFileBuild = 1525;
constexpr int kOldTimeServerBuild = 1568;
constexpr int kPpp0RuleFileBuild = 1891;
constexpr int kEkaterinbergBuild = 1911;
constexpr int kExtraPortKeysBuild = 2123;
constexpr int kNoUpnpRouterBuild = 2157;
constexpr int kNtpdateSwitchBuild = 2520;
constexpr int kNoLocalCommunityBuild = 2532;
constexpr int kNtpdSwitchBuild = 2615;
// Same cutoff as kNtpdSwitchBuild: build 2615 gets domain_dns and run_ntpd, build 2616 gets dns,
// dns_manual and the run_ntp_client/run_ntp_server pair.
constexpr int kDomainDnsBuild = 2615;

// The info file's path is rebuilt at each use from config.dir.
std::string Info(const ApplianceConfig &config) { return config.dir + "/etc/quilinfo.conf"; }

void WriteInfo(const ApplianceConfig &config) {
    const int b = config.configBuild;
    // Keys every build carries; only their values follow the build, e.g. build 1568 gets
    // time.windows.com and 1569 gets pool.ntp.org.
    KeyValues keys = {
        {"ftplowport", "55536"},
        {"ftphighport", b <= kWidePassiveRangeBuild ? "56559" : "55663"},
        {"runsnmpd", "yes"},
        {"runupnpportmapping", "yes"},
        {"autoblock_expriedday", "0"},
        {"ntpdate_period", "daily"},
        {"ntpdate_server", b <= kOldTimeServerBuild ? "time.windows.com" : "pool.ntp.org"},
        {"ntpdate_server_backup", "time.nist.gov"},
        {"timezone", b <= kEkaterinbergBuild ? "Ekaterinberg" : "Ekaterinburg"},
    };
    // Both MTU forms take their value from config.eth0Mtu; the middle range of builds writes no
    // MTU key here.
    if (b <= kMtuValueBuild) {
        keys.emplace_back("MTUValue", std::to_string(config.eth0Mtu));
    } else if (b > kNoBondMtuBuild) {
        keys.emplace_back("bond0_mtu", std::to_string(config.eth0Mtu));
    }
    if (b <= kTelnetKeyBuild) {
        keys.emplace_back("telnet", "yes");
    } else {
        keys.emplace_back("runtelnet", "yes");
    }
    // Three time-service forms: up to 2520 run_ntpdate, 2521 to 2615 run_ntpd, later the client
    // switch on and the server switch off.
    if (b <= kNtpdateSwitchBuild) {
        keys.emplace_back("run_ntpdate", "yes");
    } else if (b <= kNtpdSwitchBuild) {
        keys.emplace_back("run_ntpd", "yes");
    } else {
        keys.emplace_back("run_ntp_client", "yes");
        keys.emplace_back("run_ntp_server", "no");
    }
    // The port keys of the extra web services end at the same build as the old service names in
    // WriteFirewall, so both files describe the same services.
    if (b <= kExtraPortKeysBuild) {
        keys.insert(keys.end(), {{"customizedfiledeck", "yes"},
                                 {"cfs_httpport", "8080"},
                                 {"cfs_httpsenable", "no"},
                                 {"cfs_httpsport", "8443"},
                                 {"css_enable", "yes"},
                                 {"SurveillancePort", "9910"},
                                 {"css_httpsenable", "no"}});
    }
    if (b <= kFtpDenyBuild) {
        keys.emplace_back("ftpipautodeny", "yes");
    } else {
        keys.insert(keys.end(), {{"autoblock_attempts", "5"}, {"autoblock_attempt_min", "10"}});
    }
    if (b <= kDomainDnsBuild) {
        keys.emplace_back("domain_dns", "192.168.1.10");
    } else {
        keys.insert(keys.end(), {{"dns", "192.168.1.10"}, {"dns_manual", "yes"}});
    }
    WriteKeys(Info(config), keys);
    // Runs after WriteKeys on the same file, so a release of build 547 or older ends with MTUValue
    // and no eth0_mtu; a negative result from the removal stops the build with an error.
    if (b <= kMtuValueBuild && QLIBCFileRemoveKey(Info(config).c_str(), "eth0_mtu") < 0) {
        throw SimError("cannot remove eth0_mtu from " + Info(config));
    }
}

void WriteInterfaces(const ApplianceConfig &config) {
    // One flag drives both the sysfs mode file and BONDING_OPTS, so up to build 886 they read
    // balance-alb 6 and mode=6, and later active-backup 1 and mode=1.
    const bool alb = config.configBuild <= kBalanceAlbBuild;
    WriteFile(config.dir + "/sys/class/net/bonding_masters", "bond0\n");
    WriteFile(config.dir + "/sys/class/net/bond0/bonding/mode", alb ? "balance-alb 6\n" : "active-backup 1\n");
    WriteFile(config.dir + "/etc/sysconfig/network-scripts/ifcfg-bond0",
              std::string("DEVICE=\"bond0\"\nBOOTPROTO=\"static\"\nIPADDR=\"192.168.1.20\"\nNETMASK=\"255.255.255.0\"\n"
                          "BONDING_OPTS=\"mode=") +
                  (alb ? "6" : "1") + " miimon=100\"\n");
    // In the kernel's route table format: the first row is the default route (destination
    // 00000000, flags 0003 for up and gateway), the second the local subnet with its mask, both on
    // bond0.
    WriteFile(config.dir + "/proc/net/route",
              "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
              "bond0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
              "bond0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n");
    WriteFile(config.dir + "/etc/resolv.conf", "search example.lan\nnameserver 192.168.1.1\nnameserver 8.8.8.8\n");
    WriteFile(config.dir + "/etc/hostname", "QuilNAS\n");
    MakeDirs(config.dir + "/etc/portforward");
    std::string routers = "[192.168.1.1]\nrouter_type=manual\nrouter_name=gateway\n";
    // Releases up to build 2157 name the router as manual; later ones as found by UPnP.
    if (config.configBuild > kNoUpnpRouterBuild) {
        routers = "[192.168.1.1]\nrouter_type=upnp\nrouter_name=gateway\n";
    }
    WriteFile(config.dir + "/etc/portforward/router.conf", routers);
}

// Shares of the file service, added to what the other writers laid down.
void WriteShares(const ApplianceConfig &config) {
    std::vector<SambaSection> sections = {MakeSambaSection("global", "\tworkgroup = WORKGROUP\n\tsecurity = user\n")};
    // With config.shares false the loop never runs and only the global section is added.
    for (int i = 1; config.shares && i <= kShares; ++i) {
        const std::string name = "share" + std::to_string(i);
        std::string keys = "\tpath = /volume1/" + name + "\n\tcomment = files of team " + std::to_string(i) +
                           "\n\tbrowseable = yes\n\twritable = yes\n";
        // The FTP form follows i % 3: up to build 867, share1 gets "yes", share2 "no" and share3
        // nothing; later, share4 (4 % 3 == 1) gets the three disable keys and the others none.
        if (config.configBuild <= kFtpWriteOnlyBuild && i % 3 != 0) {
            keys += std::string("\tftp write only = ") + (i % 3 == 1 ? "yes" : "no") + "\n";
        } else if (config.configBuild > kFtpWriteOnlyBuild && i % 3 == 1) {
            keys += "\tftp disable list=yes\n\tftp disable modify=yes\n\tftp disable download=yes\n";
        }
        sections.push_back(MakeSambaSection(name, keys));
    }
    // The sections go into the smb.conf the other writers laid down, with the global section
    // first.
    AddSambaSections(config.dir + "/usr/quil/etc/smb.conf", sections);
}

void WriteRemoteAccess(const ApplianceConfig &config) {
    std::string deny = "# /etc/hosts.deny: hosts denied by the access rules\n\n";
    if (config.configBuild <= kFtpDenyBuild) {
        for (int i = 0; i < kFtpDeniedAddresses; ++i) {
            deny += "ftpd: 203.0.113." + std::to_string(10 + i) + "\n";
        }
    }
    deny += "sshd: 192.0.2.7\n";
    WriteFile(config.dir + "/etc/hosts.deny", deny);
    std::string inetd = "ftp\tstream\ttcp\tnowait\troot\t/usr/sbin/ftpd\tftpd -l\n";
    // Old releases keep a commented telnet line followed by an indented active one; later releases
    // have a single plain line.
    inetd += config.configBuild <= kTelnetKeyBuild
                 ? "#telnet\tstream\ttcp\tnowait\troot\t/usr/sbin/telnetd\ttelnetd\n"
                   "  telnet\tstream\ttcp\tnowait\troot\t/usr/sbin/telnetd\ttelnetd\n"
                 : "telnet\tstream\ttcp\tnowait\troot\t/usr/sbin/telnetd\ttelnetd\n";
    WriteFile(config.dir + "/etc/inetd.conf", inetd);
    std::string snmp = "syslocation server room\nsyscontact admin@example.lan\nrocommunity public\n";
    // The IPv6 community line appears only after build 1239, and the localhost mbrx community only
    // after build 2532.
    if (config.configBuild > kSnmpIPv4OnlyBuild) {
        snmp += "rocommunity6 public\n";
    }
    if (config.configBuild > kNoLocalCommunityBuild) {
        snmp += "rocommunity mbrx localhost\n";
    }
    WriteFile(config.dir + "/usr/quil/etc/snmpd.conf", snmp, 0600);
    WriteFile(config.dir + "/usr/quil/etc/ftpchroot.conf", "# users kept in their homes\nguest1\nguest2\n");
}

// Section numbers need not be consecutive: WriteFirewall always ends with rule9, the catch-all
// deny, whether rule5 exists or not.
std::string Rule(int n, const std::string &service, const std::string &policy) {
    return "[rule" + std::to_string(n) + "]\nenable=\"yes\"\npolicy=\"" + policy + "\"\nservice=\"" + service +
           "\"\nsrc=\"all\"\n";
}

void WriteFirewall(const ApplianceConfig &config) {
    const int b = config.configBuild;
    // Same cutoff as the extra port keys in WriteInfo, so the rule names match the ports that
    // release configures.
    const bool oldNames = b <= kExtraPortKeysBuild;
    std::string lan = Rule(1, "ssh", "allow") + Rule(2, "http", "allow");
    lan += Rule(3, oldNames ? "file_deck_extra" : "QUIL.QVX.App.FileDeck3.Instance_http", "allow");
    lan += Rule(4, oldNames ? "watch_deck_extra" : "QUIL.QVX.WatchDeck_http", "allow");
    if (oldNames) {
        lan += Rule(5, "watch_deck_https_extra", "allow");
    }
    lan += Rule(9, "all", "deny");
    const std::string dir = config.dir + "/etc/firewall/";
    const bool bonded = b > kPppoeRuleFileBuild;  // eth0's rules became bond0's with build 1525
    WriteFile(dir + (bonded ? "bond0.conf" : "eth0.conf"), lan);
    // The PPPoE rule file has three names by build: up to 1525 pppoe.conf, 1526 to 1891 ppp0.conf,
    // and from 1892 pppoe.conf again.
    const std::string pppoe = b <= kPppoeRuleFileBuild ? "pppoe.conf"
                              : b <= kPpp0RuleFileBuild ? "ppp0.conf"
                                                        : "pppoe.conf";
    WriteFile(dir + pppoe, Rule(1, "ftp", "allow") + Rule(2, "all", "deny"));
}

void WriteTime(const ApplianceConfig &config) {
    // Chosen by the same cutoff as ntpdate_server in WriteInfo, so ntp.conf and the info file name
    // the same server for any build.
    const std::string server = config.configBuild <= kOldTimeServerBuild ? "time.windows.com" : "pool.ntp.org";
    WriteFile(config.dir + "/etc/ntp.conf", "driftfile /var/lib/ntp/ntp.drift\nserver " + server +
                                                " prefer\nrestrict default noquery notrust nomodify\n"
                                                "restrict -6 default noquery notrust nomodify\nrestrict 127.0.0.1\n"
                                                "restrict -6 ::1\nrestrict " + server + "\n");
}

}  // namespace

// Each writer receives the same config and lays down its own files; the last three come from the
// other network files declared in config_network.h.
void WriteNetworkConfig(const ApplianceConfig &config) {
    WriteInfo(config);
    WriteInterfaces(config);
    WriteShares(config);
    WriteRemoteAccess(config);
    WriteFirewall(config);
    WriteTime(config);
    WriteBlockLists(config);
    WriteZoneData(config);
    WriteNetworkPrograms(config);
}

}  // namespace sim
