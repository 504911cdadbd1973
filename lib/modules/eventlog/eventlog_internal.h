// What the event log's operations share: the settings of each log kind, the
// file and record layouts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quil::eventlog {

inline constexpr char kLogConf[] = "/etc/quillog.conf";
inline constexpr char kSyslogConf[] = "/etc/quilsyslog.conf";

struct KindSettings {
    int kind;
    const char *fileKey;
    const char *defaultFile;
    const char *sizeKey;
    uint32_t defaultMax;
};
inline constexpr KindSettings kKinds[] = {
    {1, "syslogfile", "/var/log/quilsys.log", "syslogfilesize_MAX", 0x20000},
    {2, "syslogfile", "/var/log/quilsys.log", "syslogfilesize_MAX", 0x20000},
    {3, "connlogfile", "/var/log/quilconn.log", "connlogfilesize_MAX", 0x10000},
    {5, "bkplogfile", "/var/log/quilbackup.log", "bkplogfilesize_MAX", 0x10000},
    {6, "copylogfile", "/var/log/quilcopy.log", "copylogfilesize_MAX", 0x10000},
    {7, "netbkplogfile", "/var/log/quilnetbkp.log", "netbkplogfilesize_MAX", 0x10000},
    {8, "surlogfile", "/var/log/quilsur.log", "surlogfilesize_MAX", 0x10000},
};

inline constexpr std::string_view kMagic = "QUIL";
inline constexpr uint32_t kHeaderSize = 16;
inline constexpr uint32_t kOldestOffset = 8;
inline constexpr uint32_t kNextOffset = 12;
inline constexpr uint32_t kRecordHeaderSize = 24;
inline constexpr uint32_t kWrapMarkSize = 2;

// Appends a built record to the file; 0 or -1.
int AppendRecord(const std::string &path, uint32_t maxSize, const std::string &record);

// Sends the event's text to the remote server when forwarding is on: 0 (sent
// or off) or -1.
int ForwardEvent(int level, int eventCode, const char *const texts[4]);

}  // namespace quil::eventlog
