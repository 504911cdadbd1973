// Event logs: the user-visible, size-limited, wrap-around log files of fixed
// layout records (system, connections, backup, copy, network backup,
// surveillance), set in "/etc/quillog.conf", and their forwarding to a remote
// system-log server set in "/etc/quilsyslog.conf".
//
// File layout (little-endian): "QUIL", 4 reserved bytes, the offset of the
// oldest record, the offset of the next record, then the records from offset
// 16; a record length of 0 marks where writing wrapped to the start. Record:
// total length (2), level (2), time (4), source length (2), user length (2),
// event code (4), the four event text lengths (2 each), then the source, the
// user and the four texts without terminators.
//
// Remote forwarding ("/etc/quilsyslog.conf"): when "server_enable" is "yes",
// the event's text (language "enu") goes as one UDP datagram in the BSD
// system-log format to "server_addr" (a numeric IPv4 or IPv6 address), port
// "server_port" (default 514).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QUIL_LOG_KIND_SYSTEM = 1,
    QUIL_LOG_KIND_SYSTEM2 = 2,
    QUIL_LOG_KIND_CONNECTION = 3,
    QUIL_LOG_KIND_BACKUP = 5,
    QUIL_LOG_KIND_COPY = 6,
    QUIL_LOG_KIND_NETBACKUP = 7,
    QUIL_LOG_KIND_SURVEILLANCE = 8,
};

enum {
    QUIL_LOG_LEVEL_INFO = 0,
    QUIL_LOG_LEVEL_WARN = 1,
    QUIL_LOG_LEVEL_ERROR = 2,
};

// Event codes with a text.
enum : unsigned {
    QUIL_EVENT_GROUP_RENAMED = 0x11800602u,
};

// The process's source text, recorded with every event ("" by default).
extern const char *gszQuilLogSource;

// Appends one event to the log of its kind and forwards it when remote
// logging is on. 0 or -1.
int QUILLogSet1(int iKind, int iLevel, int iEventCode, const char *sz1, const char *sz2, const char *sz3,
                const char *sz4);

// The event's text in a language ("enu"): the event's format with the four
// texts filled in. Returns the text's length, or -1 for an unknown event.
int QUILLogEventText(int iEventCode, const char *szLang, const char *sz1, const char *sz2, const char *sz3,
                     const char *sz4, char *szOut, int cbOut);

#ifdef __cplusplus
}
#endif
