// The auto-block list: clients that fail to log in too often are blocked by
// address.
//
// What it keeps and where:
// - the blocking rule: keys "autoblock_attempts", "autoblock_attempt_min" and
//   "autoblock_expriedday" of "/etc/quilinfo.conf";
// - the blocked addresses: "/etc/quilIPs.deny", 44-byte records (time, then
//   the address as text in 40 bytes), rewritten through "/etc/quilIPs.deny.tmp";
//   files written by releases before IPv6 hold 8-byte records (time, IPv4
//   address in network order), which the walk reads as well;
// - what it asks of other services (the system-log event of a new block, the
//   "AutoBlockAdd" notification, the network-service event 16 with action 4):
//   one record per request appended to the spool "/var/spool/quil/events.spool",
//   fields separated by tabs.
#pragma once

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUIL_AUTOBLOCK_DENY_FILE "/etc/quilIPs.deny"
#define QUIL_AUTOBLOCK_DENY_TMP "/etc/quilIPs.deny.tmp"
#define QUIL_AUTOBLOCK_LOGIN_FAIL_FILE "/tmp/login_fail.list"
#define QUIL_EVENT_SPOOL "/var/spool/quil/events.spool"
// The mode of the block lists: read by the services that refuse a blocked
// client and by the user interface, written by root only.
#define QUIL_AUTOBLOCK_FILE_MODE 0644

typedef struct QUILAUTOBLOCKCONF {
    int attempts;    // failed logins that trigger a block
    int minutes;     // window for counting them
    int expireDays;  // days after which a block expires; 0 never
} QUILAUTOBLOCKCONF;

enum { QUIL_AUTOBLOCK_IP_SIZE = 40 };

// One record of the deny file, in the processor's byte order.
typedef struct QUILAUTOBLOCKRECORD {
    uint32_t time;
    char szIP[QUIL_AUTOBLOCK_IP_SIZE];
} QUILAUTOBLOCKRECORD;

// One record of the form before IPv6.
typedef struct QUILAUTOBLOCKRECORDV4 {
    uint32_t time;
    uint8_t addr[4];  // network byte order
} QUILAUTOBLOCKRECORDV4;

enum {
    QUIL_AUTOBLOCK_RECORD_SIZE = 44,
    QUIL_AUTOBLOCK_RECORD_V4_SIZE = 8,
    QUIL_AUTOBLOCK_RECORDS_PER_MAP = 4096,
};

// Walk actions.
enum {
    QUIL_AUTOBLOCK_WALK_CALLBACK = 0,
    QUIL_AUTOBLOCK_WALK_COPY_EXCEPT = 1,
    QUIL_AUTOBLOCK_WALK_COPY_EXCEPT_LIST = 2,
    QUIL_AUTOBLOCK_WALK_CLEAR = 3,
    QUIL_AUTOBLOCK_WALK_FIND = 4,
};

typedef int (*QUILAUTOBLOCKCALLBACK)(const QUILAUTOBLOCKRECORD *pRecord, void *pArg);

// What a walk works on.
typedef struct QUILAUTOBLOCKWALK {
    const char *szFile;  // appliance path
    int iFlags;          // open flags
    int iLockOp;         // flock operation
    int iProt;           // mapping protection
    off_t offStart;      // first byte walked (a multiple of the mapping size)
    off_t cbFile;        // set by the walk: the file's size
    time_t now;          // current time (0: taken from the clock)
    long expireSeconds;  // 0: records never expire
    int iAction;         // QUIL_AUTOBLOCK_WALK_*
    QUILAUTOBLOCKCALLBACK pfnCallback;  // action 0
    int cbRecord;        // set by the walk: 44, 8 for the old form, 0 empty
} QUILAUTOBLOCKWALK;

int QUILAutoBlockConfGet(QUILAUTOBLOCKCONF *pConf);
int QUILAutoBlockConfSet(const QUILAUTOBLOCKCONF *pConf);

// Opens and locks a block-list file, retrying once a second up to 30 times.
// The lists lie where other users can make names ("/tmp/login_fail.list"):
// the file is opened never through a link and taken only when it is root's
// regular file with one link; one made (O_CREAT) is made with O_EXCL, mode
// QUIL_AUTOBLOCK_FILE_MODE, after an object planted at its name is removed;
// an existing one opened for writing gets that mode. Returns the descriptor
// or -1 (0x0700 when the file is missing; a planted file is refused with the
// reason in the system log).
int QUILAutoBlockFileOpen(const char *szFile, int iFlags, int iLockOp);
void QUILAutoBlockFileClose(int fd);

// The record size of an open block-list file of cbFile bytes: 44, 8 for the
// form before IPv6, 0 when empty; -1 when it cannot be read.
int QUILAutoBlockFileRecordSize(int fd, off_t cbFile);

// Walks the live, unexpired records of pWalk->szFile with pWalk->iAction.
// Records go to fdOut in the 44-byte form whatever the file's form.
int AutoBlockIMmapProcess(QUILAUTOBLOCKWALK *pWalk, int fdOut, void *pArg);

// Adds (or refreshes) one address. 0 or -1.
int QUILAutoBlockIPAdd(const char *szIP);

#ifdef __cplusplus
}

#include <string>
#include <vector>

// Adds (or refreshes) many addresses in ONE crash-safe rewrite of the list:
// the list ends as QUILAutoBlockIPAdd() called for each address in turn
// within the same second leaves it (the records of other addresses in their
// order, then one record per address, an address given twice where its last
// mention puts it), and each address not listed before is announced once.
// An address that QUILAutoBlockIPAdd() refuses is left out and makes the
// result -1; the others are still added. Returns 0 or -1; when the rewrite
// fails the list stays as it was. pResults, when given, gets one entry per
// address: 0 added, -1 not.
int QUILAutoBlockIPAddMany(const std::vector<std::string> &ips, std::vector<int> *pResults = nullptr);
#endif

#ifdef __cplusplus
#include "qlib/settings.h"

namespace quil::autoblock {

// QUILAutoBlockConfSet whose settings write carries `also` too (more sets and
// removes of the system settings), all in one rewrite. 0 or -1.
int ConfSet(const QUILAUTOBLOCKCONF &conf, qlib::settings::Batch &also);

}  // namespace quil::autoblock
#endif
