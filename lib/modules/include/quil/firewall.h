// Firewall rules.
//
// What it keeps and where: one rule file per interface under "/etc/firewall"
// ("eth0.conf", "bond0.conf", "pppoe.conf"), a section file with one section
// per rule: "enable", "policy" ("allow" or "deny"), "service" (the name of a
// service record, or "all") and "src" (an address, a range or "all").
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define QUIL_FIREWALL_DIR "/etc/firewall"

// Removes the rules of the named service from every rule file. Returns the
// number of rules removed, or -1.
int QUILFirewallServiceRemove(const char *szService);

#ifdef __cplusplus
}
#endif
