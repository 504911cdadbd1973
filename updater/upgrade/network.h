// Upgrade steps of the network, time, firewall, blocked-address and
// remote-access settings.
#pragma once

// The SNMP daemon's configuration, which two steps complete a line each.
inline constexpr const char *kSnmpdConf = "/usr/quil/etc/snmpd.conf";

// Network, time and remote-access settings.
int UpdateTimezone();
int UpdateMTUKey();
int UpdateFTPPassivePortRange();
int UpgradeBondMTUKey();
int UpdateConvertFTPWriteOnly();
int UpdateRemoveALB();
int UpdateAddRunTelnetInQuilinfo();
int UpdateSNMPConfigforIPv6();
int UpdateNTPServer();
int UpdateTimezoneEkaterinburg();
int UpdateUPnPRouterConf();
int UpdateNtpToNtpd();
int UpdateSNMPLocalCommunity();
int UpdateNtpdToNtpClient();
int UpdateDomainDNS();

// Firewall rules and blocked addresses.
int UpdateConvertFTPBlockIP();
int UpdateIPsdenyforIPv6();
int UpdateFirewallConf();
int UpdateRenamePPPoEFirewallConf();
int UpdateFirewallServiceRecords();

// Converts a block-list file of 8-byte records into 44-byte records; a file
// already in the 44-byte form, empty or missing is left as it is. 0 or -1.
int UPDTConvertIPListFile(const char *szPath);
