// The driver's state for one run, and its run modes.
#pragma once

#include <cstdint>
#include <string>

#include "updater/version.h"

// Process-wide state of the run.
extern char gszVolumePath[32];      // data volume for staging and image backups
extern char gszUpdateDir[256];      // the unpacked update package
extern int gbGroupUpdate;           // -g
extern int gbNetworkInstall;        // 1 when "/initrd" does not exist
extern int gbJunior;                // six-partition flash model
extern int gbUsbBoot;               // boots from the internal USB device

// Options of the update mode that only the driver reads.
struct UPDATE_OPTIONS {
    bool bUnchecked;  // -r: no analysis, no verification, no migration copy
    bool bExtract;    // -x: always decompress the system archive
};

// The program: start-up, option parsing and the choice of mode.
int UPDTMain(int argc, char **argv);

// The check mode (-d): the update in szDir against the system on the disks.
int UPDTCheckMode(const char *szDir);

// The update mode; argv0 is the program's invocation path.
int UPDTUpdateMode(const char *argv0, const UPDATE_OPTIONS &options);

// Runs a command line through the shell; 0 when it exited with status 0.
int UPDTExecute(const char *szCmd);

// Runs a command line through the shell and returns its exit status (128 +
// the signal for a command killed by one), or -1 when no shell ran.
int UPDTShellStatus(const std::string &cmd);

// The configuration upgrade (-c, and once after a successful update).
int UPDTConfigUpgrade(const char *szVersionFile, const char *szEvent, int bMigration);
