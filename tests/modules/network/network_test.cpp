// The network module on a simulated appliance's kernel and settings files.
#include <gtest/gtest.h>

#include <string>

#include "qlib/error.h"
#include "quil/network.h"
#include "test_support/appliance_root.h"

namespace {

using test_support::ApplianceRoot;

// A missing masters file and an empty line both give 0 interfaces. Only a lone bond0 counts as
// bonding: bond1 alone, or bond0 with a second master, does not.
TEST(NetworkBonding, FirstBondedInterfaceAndTheBondingTest) {
    struct Case {
        const char *masters;  // nullptr: no bonding in the kernel
        int count;
        const char *first;
        int bonding;
    } cases[] = {
        {nullptr, 0, "", 0},          {"\n", 0, "", 0},
        {"bond0\n", 1, "bond0", 1},   {"bond1\n", 1, "bond1", 0},
        {"bond0 bond1\n", 2, "bond0", 0},
    };
    for (const Case &c : cases) {
        ApplianceRoot root;
        if (c.masters != nullptr) {
            ASSERT_TRUE(root.Write(QUIL_BONDING_MASTERS, c.masters));
        }
        // Starting from "junk" shows the function clears the buffer even when it finds no
        // interface.
        char first[16] = "junk";
        EXPECT_EQ(QUILNetIfEnum(QUIL_NET_IF_BOND, first, sizeof first), c.count) << c.count;
        EXPECT_STREQ(first, c.first);
        EXPECT_EQ(QUILNetIsBonding(), c.bonding) << c.first;
    }
}

TEST(NetworkLinkAggregation, ReadsTheKernelModeThenTheStoredSetting) {
    ApplianceRoot root;
    int mode = -1;
    // With neither the kernel file nor the stored settings present, reading fails.
    EXPECT_EQ(QUILNetLinkAggrGet("bond0", &mode), -1);
    ASSERT_TRUE(root.Write("/etc/sysconfig/network-scripts/ifcfg-bond0", "BONDING_OPTS=\"miimon=100 mode=4\"\n"));
    ASSERT_EQ(QUILNetLinkAggrGet("bond0", &mode), 0);
    EXPECT_EQ(mode, QUIL_LINK_AGGR_8023AD);
    // Once the kernel's mode file exists, it wins over the stored mode=4. Its numeric field
    // selects the mode.
    ASSERT_TRUE(root.Write("/sys/class/net/bond0/bonding/mode", "balance-alb 6\n"));
    ASSERT_EQ(QUILNetLinkAggrGet("bond0", &mode), 0);
    EXPECT_EQ(mode, QUIL_LINK_AGGR_BALANCE_ALB);
    ASSERT_TRUE(root.Write("/sys/class/net/bond0/bonding/mode", "balance-rr 0\n"));
    ASSERT_EQ(QUILNetLinkAggrGet("bond0", &mode), 0);
    // Round-robin, mode 0, reads back as no aggregation.
    EXPECT_EQ(mode, QUIL_LINK_AGGR_NONE);
    // A name that could leave the interface directories is refused as a bad argument.
    EXPECT_EQ(QUILNetLinkAggrGet("../bond0", &mode), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

TEST(NetworkLinkAggregation, SetStoresTheModeKeepsOtherOptionsAndAppliesIt) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write("/etc/sysconfig/network-scripts/ifcfg-bond0",
                           "DEVICE=\"bond0\"\nBONDING_OPTS=\"mode=6 miimon=100\"\n"));
    ASSERT_TRUE(root.Write("/sys/class/net/bond0/bonding/mode", "balance-alb 6\n"));
    // Only the mode= value inside BONDING_OPTS changes; miimon and the option order stay. The
    // kernel file gets the mode's name, not its number.
    ASSERT_EQ(QUILNetLinkAggrSet("bond0", QUIL_LINK_AGGR_ACTIVE_BACKUP), 0);
    EXPECT_EQ(root.Read("/etc/sysconfig/network-scripts/ifcfg-bond0"),
              "DEVICE=\"bond0\"\nBONDING_OPTS=\"mode=1 miimon=100\"\n");
    EXPECT_EQ(root.Read("/sys/class/net/bond0/bonding/mode"), "active-backup\n");
    int mode = -1;
    ASSERT_EQ(QUILNetLinkAggrGet("bond0", &mode), 0);
    EXPECT_EQ(mode, QUIL_LINK_AGGR_ACTIVE_BACKUP);
    // 7 is outside the modes the setter accepts, so it fails.
    EXPECT_EQ(QUILNetLinkAggrSet("bond0", 7), -1);
}

TEST(NetworkGateway, DefaultRouteOfTheKernelTable) {
    const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct Case {
        const char *rows;
        int result;
        const char *gateway;
    } cases[] = {
        {"eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", 0, "192.168.1.1"},
        // A network route first, then the default one through 10.0.0.254.
        {"eth0\t0000000A\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n"
         "eth0\t00000000\tFE00000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         0, "10.0.0.254"},
        // A default route that is down, and no gateway flag: no gateway.
        {"eth0\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n",
         -1, ""},
        // Lines with fields that are no 32-bit hexadecimal words are no
        // routes: a gateway of nine digits (192.168.1.1 once cut to 32 bits),
        // one with junk after it, a destination and flags that are no numbers.
        {"eth0\t00000000\t10101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", -1, ""},
        {"eth0\t00000000\t0101A8C0x\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", -1, ""},
        {"eth0\t-\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", -1, ""},
        {"eth0\t00000000\t0101A8C0\t3z\t0\t0\t0\t00000000\t0\t0\t0\n", -1, ""},
        // A bad line is skipped, the default route after it found.
        {"eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t0000000Q\t0\t0\t0\n"
         "eth0\t00000000\tFE00000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         0, "10.0.0.254"},
    };
    // Each case gets a fresh root holding the header plus its rows. The 16-byte buffer fits the
    // longest dotted quad and its terminator.
    for (const Case &c : cases) {
        ApplianceRoot root;
        ASSERT_TRUE(root.Write(QUIL_ROUTE_TABLE, header + c.rows));
        char gateway[16] = {};
        EXPECT_EQ(QUILNetDefaultGatewayGet(gateway, sizeof gateway), c.result) << c.rows;
        EXPECT_STREQ(gateway, c.gateway);
    }
    ApplianceRoot root;
    ASSERT_TRUE(root.Write(QUIL_ROUTE_TABLE, header + cases[0].rows));
    char small[8] = {};
    EXPECT_EQ(QUILNetDefaultGatewayGet(small, sizeof small), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BUFFER_TOO_SMALL);
}

TEST(NetworkAddress, UsableIPv4) {
    const struct {
        const char *text;
        int usable;
    } cases[] = {
        {"192.168.1.1", 1}, {"1.0.0.0", 1},      {"223.255.255.255", 1}, {"0.0.0.0", 0},
        {"127.0.0.1", 0},   {"224.0.0.1", 0},    {"10.0.0.256", 0},      {"10.0.0", 0},
        {"10.0.0.1.2", 0},  {"10.0.0.1 ", 0},    {"a.b.c.d", 0},
        {"", 0},            {"1.2.3.4444", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QUILNetIsUsableIPv4(c.text), c.usable) << c.text;
    }
    // A null pointer is refused like an empty string.
    EXPECT_EQ(QUILNetIsUsableIPv4(nullptr), 0);
}

// The new server replaces the first nameserver line in place and the second one is dropped, while
// search and options lines stay. The info file gets dns and dns_manual appended after its existing
// keys.
TEST(NetworkDns, StaticServerReplacesTheNameserversAndIsStored) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write(QUIL_RESOLV_CONF, "search lan\nnameserver 10.0.0.1\noptions ndots:1\nnameserver 10.0.0.2\n"));
    ASSERT_TRUE(root.Write("/etc/quilinfo.conf", "hostname=\"nas\"\n"));
    ASSERT_EQ(QUILNetStaticDNSSet("192.168.1.10"), 0);
    EXPECT_EQ(root.Read(QUIL_RESOLV_CONF), "search lan\nnameserver 192.168.1.10\noptions ndots:1\n");
    EXPECT_EQ(root.Read("/etc/quilinfo.conf"), "hostname=\"nas\"\ndns=\"192.168.1.10\"\ndns_manual=\"yes\"\n");
    // A value that is no address never reaches the files.
    EXPECT_EQ(QUILNetStaticDNSSet("1.2.3.4\nnameserver 6.6.6.6"), -1);
    // The refused value left the resolver file exactly as the previous set wrote it.
    EXPECT_EQ(root.Read(QUIL_RESOLV_CONF), "search lan\nnameserver 192.168.1.10\noptions ndots:1\n");
}

TEST(NetworkDns, MissingResolverFileIsCreated) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write("/etc/quilinfo.conf", ""));
    // An IPv6 server is accepted here, although the usable-address test above checks IPv4 only. A
    // missing resolver file is created with just the nameserver line.
    ASSERT_EQ(QUILNetStaticDNSSet("2001:db8::53"), 0);
    EXPECT_EQ(root.Read(QUIL_RESOLV_CONF), "nameserver 2001:db8::53\n");
}

}  // namespace
