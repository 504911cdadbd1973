// Network interfaces: bonded interfaces, link aggregation, the default
// gateway, the usable-address check and the static DNS server.
//
// What it keeps and where (every path through the platform seam, so that on
// a simulated appliance these are plain files under its directory):
// - bonded interfaces: the kernel's list "/sys/class/net/bonding_masters"
//   (names separated by blanks);
// - link aggregation of an interface: the kernel's
//   "/sys/class/net/<if>/bonding/mode" ("balance-alb 6") and the stored
//   setting, key BONDING_OPTS ("mode=6 miimon=100") of
//   "/etc/sysconfig/network-scripts/ifcfg-<if>";
// - the default gateway: the kernel routing table "/proc/net/route";
// - the static DNS server: key "dns" of "/etc/quilinfo.conf" with "dns_manual"
//   "yes", and the "nameserver" line of "/etc/resolv.conf".
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Kinds of interfaces.
enum { QUIL_NET_IF_ETHERNET = 1, QUIL_NET_IF_BOND = 2 };

// Link aggregation modes and the kernel's bonding modes they stand for.
enum {
    QUIL_LINK_AGGR_NONE = 0,           // not one of the three below
    QUIL_LINK_AGGR_8023AD = 1,         // "802.3ad 4"
    QUIL_LINK_AGGR_BALANCE_ALB = 2,    // "balance-alb 6"
    QUIL_LINK_AGGR_ACTIVE_BACKUP = 3,  // "active-backup 1"
};

#define QUIL_BONDING_MASTERS "/sys/class/net/bonding_masters"
#define QUIL_ROUTE_TABLE "/proc/net/route"
#define QUIL_RESOLV_CONF "/etc/resolv.conf"

// Number of interfaces of the kind; the first name goes into szFirst
// (cbFirst bytes, may be 0). -1 on failure. Only QUIL_NET_IF_BOND is listed.
int QUILNetIfEnum(int iKind, char *szFirst, int cbFirst);

// 1 when exactly one bonded interface exists and it is "bond0", else 0.
int QUILNetIsBonding(void);

// The link aggregation of a bonded interface. 0 or -1.
int QUILNetLinkAggrGet(const char *szIf, int *pMode);

// Stores the mode and applies it to the kernel. 0 or -1.
int QUILNetLinkAggrSet(const char *szIf, int iMode);

// The default gateway of the kernel routing table as dotted text; 0, or -1
// when there is none or szGateway is too small (0x0100).
int QUILNetDefaultGatewayGet(char *szGateway, int cbGateway);

// 1 when the text is four decimal numbers, the first from 1 to 223 and not
// 127, the others at most 255; else 0.
int QUILNetIsUsableIPv4(const char *szIP);

// Makes szServer (an IPv4 or IPv6 address) the static DNS server. 0 or -1.
int QUILNetStaticDNSSet(const char *szServer);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include "qlib/settings.h"

namespace quil::network {

// QUILNetStaticDNSSet whose settings write carries `also` too (more sets and
// removes of the system settings), all in one rewrite. 0 or -1.
int StaticDnsSet(const char *szServer, qlib::settings::Batch &also);

}  // namespace quil::network
#endif
